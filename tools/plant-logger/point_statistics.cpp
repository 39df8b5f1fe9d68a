/*
 * Keeps a running count, minimum, maximum, sum and last value for each described point, and lays
 * them out as an aligned text table. The constructor creates the rows in the description's order,
 * and firstRow maps a channel's index to its first row. add finds a point's row by that index, and
 * table reads the rows without changing them.
 */
#include "point_statistics.h"

#include <algorithm>
#include <cstdio>
#include <variant>

#include "escaping.h"
#include "host/text.h"

namespace velquor::logger {

namespace {

std::string whole(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

}  // namespace

PointStatistics::PointStatistics(const PlantDescription& description) {
  for (const ChannelDescription& channel : description.channels) {
    // Channels of 3, 0 and 2 points get first rows 0, 3 and 3, five rows in all.
    firstRow.push_back(rows.size());
    for (const PointDescription& point : channel.points) {
      Row row;
      row.channel = channel.name;
      row.point = point.name;
      row.type = point.type;
      row.integer = valueWidth(point.type) == 4;
      rows.push_back(std::move(row));
    }
  }
}

void PointStatistics::add(const DecodedPacket& packet) {
  for (const DecodedChannel& channel : packet.channels) {
    if (channel.index >= firstRow.size()) continue;
    for (const DecodedPoint& point : channel.points) {
      // With those first rows, point 1 of channel 2 is row 4.
      const std::size_t at = firstRow[channel.index] + point.index;
      if (at >= rows.size()) continue;
      Row& row = rows[at];
      const double value = std::holds_alternative<std::int32_t>(point.value)
                               ? static_cast<double>(std::get<std::int32_t>(point.value))
                               : std::get<double>(point.value);
      // The first value replaces the initial minimum and maximum, so count may only grow after
      // both lines.
      row.min = row.count == 0 ? value : std::min(row.min, value);
      row.max = row.count == 0 ? value : std::max(row.max, value);
      row.sum += value;
      row.last = value;
      ++row.count;
    }
  }
}

std::string PointStatistics::table() const {
  std::vector<std::vector<std::string>> cells;
  cells.push_back({"channel", "point", "type", "count", "min", "mean", "max", "last"});
  for (const Row& row : rows) {
    const auto shown = [&](double value) {
      return row.integer ? whole(value) : sixDigitDouble(value);
    };
    const std::string channel = visibleText(row.channel);
    const std::string point = visibleText(row.point);
    const std::string type = visibleText(row.type);
    if (row.count == 0) {
      cells.push_back({channel, point, type, "0", "-", "-", "-", "-"});
      continue;
    }
    // The mean keeps its fraction even for integer points: 1 and 2 give 1.5.
    cells.push_back({channel, point, type, std::to_string(row.count), shown(row.min),
                     sixDigitDouble(row.mean()), shown(row.max), shown(row.last)});
  }
  // Widths are terminal columns, not bytes; the heading line means cells is never empty here.
  std::vector<std::size_t> widths(cells.front().size(), 0);
  for (const auto& line : cells) {
    for (std::size_t i = 0; i < line.size(); ++i)
      widths[i] = std::max(widths[i], displayWidth(line[i]));
  }
  std::string text;
  for (const auto& line : cells) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
      out += line[i];
      // In a column 7 wide, "ab" gets 7 - 2 + 2 = 7 spaces; the last cell gets none, so lines have
      // no padding at their end.
      if (i + 1 < line.size()) out.append(widths[i] - displayWidth(line[i]) + 2, ' ');
    }
    text += out + '\n';
  }
  return text;
}

}  // namespace velquor::logger
