/*
 * Keeps running figures per point in one flat vector, rows, and lays them out as a text table. The
 * constructor sizes rows from the description and notes in firstRow where each channel starts; add
 * and getRow both reach a row by that offset plus the point's index. table walks the description
 * rather than any packet and has cells turn each row into text, so it needs nothing but the
 * figures add has gathered.
 */
#include "host/point_statistics.h"

#include <algorithm>
#include <cstdio>
#include <variant>

#include "host/escaping.h"
#include "host/text.h"

namespace velquor {

namespace {

std::string whole(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

}  // namespace

// firstRow is a running sum of the point counts: channels of 3, 0 and 2 points start at rows 0, 3
// and 3, so point 1 of the third channel is row 4.
PointStatistics::PointStatistics(const PlantDescription& description)
    : description(description), rows(description.getPointCount()) {
  firstRow.reserve(description.getChannelCount());
  std::size_t first = 0;
  for (const ChannelView channel : description.getChannels()) {
    firstRow.push_back(first);
    first += channel.getPointCount();
  }
}

void PointStatistics::add(const DecodedPacket& packet) {
  for (const DecodedChannel& channel : packet.channels) {
    if (channel.index >= firstRow.size()) continue;
    for (const DecodedPoint& point : channel.points) {
      const std::size_t at = firstRow[channel.index] + point.index;
      if (at >= rows.size()) continue;
      Row& row = rows[at];
      const double value = std::holds_alternative<std::int32_t>(point.value)
                               ? static_cast<double>(std::get<std::int32_t>(point.value))
                               : std::get<double>(point.value);
      // The first value must replace the zeros a Row starts with: after 5 and 3 the least is 3,
      // where comparing with the initial 0 would leave 0.
      row.min = row.count == 0 ? value : std::min(row.min, value);
      row.max = row.count == 0 ? value : std::max(row.max, value);
      row.sum += value;
      row.last = value;
      ++row.count;
    }
  }
}

std::vector<std::string> PointStatistics::cells(const ChannelView& channel, const PointView& point,
                                                const Row& row) const {
  std::vector<std::string> line = {visibleText(channel.getName()), visibleText(point.getName()),
                                   visibleText(point.getType())};
  // Returning here also keeps mean() from dividing zero by zero.
  if (row.count == 0) {
    line.insert(line.end(), {"0", "-", "-", "-", "-"});
    return line;
  }
  const bool integer = valueWidth(point.getType()) == 4;
  const auto shown = [integer](double value) {
    return integer ? whole(value) : sixDigitDouble(value);
  };
  // The mean of whole numbers need not be whole (1 and 2 give 1.5), so it skips shown.
  line.insert(line.end(), {std::to_string(row.count), shown(row.min), sixDigitDouble(row.mean()),
                           shown(row.max), shown(row.last)});
  return line;
}

// Two passes over the rows, the first for the column widths, so that only the table's text is
// held, not a cell per value of a million points.
std::string PointStatistics::table() const {
  const std::vector<std::string> heading = {"channel", "point", "type", "count",
                                            "min",     "mean",  "max",  "last"};
  std::vector<std::size_t> widths(heading.size(), 0);
  std::size_t bytes = 0;
  const auto measure = [&](const std::vector<std::string>& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      widths[i] = std::max(widths[i], displayWidth(line[i]));
      bytes += line[i].size();
    }
  };
  const auto eachLine = [&](const auto& use) {
    use(heading);
    for (const ChannelView channel : description.getChannels()) {
      for (const PointView point : channel.getPoints()) {
        use(cells(channel, point, getRow(channel, point)));
      }
    }
  };
  eachLine(measure);
  std::size_t lineWidth = 1;
  for (const std::size_t width : widths) lineWidth += width + 2;
  std::string text;
  // The padding and line end of one line never exceed lineWidth, so this is room enough for the
  // text to be filled without growing.
  text.reserve(bytes + (rows.size() + 1) * lineWidth);
  eachLine([&](const std::vector<std::string>& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      // The subtraction cannot wrap below zero, because the first pass measured these same cells.
      // The last column gets no padding, so it adds no trailing spaces.
      if (i + 1 < line.size()) text.append(widths[i] - displayWidth(line[i]) + 2, ' ');
    }
    text += '\n';
  });
  return text;
}

}  // namespace velquor
