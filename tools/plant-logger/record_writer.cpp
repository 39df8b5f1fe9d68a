#include "record_writer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <variant>

#include "escaping.h"
#include "hex_record.h"
#include "host/text.h"

namespace velquor::logger {

namespace {

// The widest a name or type column grows in the table; longer texts push their value along.
constexpr std::size_t kMaxColumn = 40;

std::string jsonValue(const PointValue& value) {
  if (const auto* integer = std::get_if<std::int32_t>(&value)) return std::to_string(*integer);
  const double real = std::get<double>(value);
  return std::isfinite(real) ? shortestDouble(real) : std::string("null");
}

std::string plainValue(const PointValue& value) {
  if (const auto* integer = std::get_if<std::int32_t>(&value)) return std::to_string(*integer);
  return shortestDouble(std::get<double>(value));
}

// "key":"text", and "key_bytes":"hex" after it when text is no valid UTF-8, so that the exact
// bytes can be recovered from the record.
std::string jsonText(std::string_view key, std::string_view text) {
  std::string member = "\"" + std::string(key) + "\":" + jsonString(text);
  if (!isValidUtf8(text)) {
    member += ",\"" + std::string(key) + "_bytes\":\"" + hexBytes(text) + "\"";
  }
  return member;
}

// A figure of --stats: whole for an integer type, which only ever holds 32-bit integers; JSON
// has no text for a real that is not finite.
std::string statsFigure(double value, bool integer, bool json) {
  if (integer) return std::to_string(static_cast<std::int64_t>(value));
  if (json && !std::isfinite(value)) return "null";
  return shortestDouble(value);
}

// Nanoseconds since 1970-01-01 UTC; negative before it.
std::int64_t timeNanoseconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// A visible text padded with spaces to width terminal columns.
std::string padded(const std::string& visible, std::size_t width) {
  std::string cell = visible;
  const std::size_t columns = displayWidth(visible);
  if (columns < width) cell.append(width - columns, ' ');
  return cell;
}

}  // namespace

std::optional<OutputFormat> parseOutputFormat(std::string_view name) {
  if (name == "table") return OutputFormat::table;
  if (name == "jsonl") return OutputFormat::jsonl;
  if (name == "csv") return OutputFormat::csv;
  if (name == "hex") return OutputFormat::hex;
  return std::nullopt;
}

std::string formatTime(std::chrono::system_clock::time_point time) {
  using std::chrono::milliseconds;
  const auto sinceEpoch = std::chrono::floor<milliseconds>(time.time_since_epoch());
  const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto millis = (sinceEpoch - wholeSeconds).count();
  const auto clock = static_cast<std::time_t>(wholeSeconds.count());
  std::tm utc{};
  ::gmtime_r(&clock, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

RecordWriter::RecordWriter(OutputFormat format, const PlantDescription& description)
    : format(format), plantName(description.name) {
  for (const ChannelDescription& channel : description.channels) {
    for (const PointDescription& point : channel.points) {
      // A packet carries a point's name up to its first NUL.
      const std::string carried = point.name.substr(0, point.name.find('\0'));
      nameWidth = std::max(nameWidth, displayWidth(visibleText(carried)));
      typeWidth = std::max(typeWidth, displayWidth(visibleText(point.type)));
    }
  }
  nameWidth = std::min(nameWidth, kMaxColumn);
  typeWidth = std::min(typeWidth, kMaxColumn);
}

std::string RecordWriter::header() const {
  return format == OutputFormat::csv ? "time,packet,channel,point,type,value,plant_number,time_ns\n"
                                     : "";
}

std::optional<std::string> RecordWriter::record(const ReceivedPacket& packet,
                                                const DecodedPacket* decoded) const {
  if (format == OutputFormat::hex) {
    return hexRecord(packet.receivedAt, packet.sequence, packet.bytes);
  }
  if (decoded == nullptr) return std::nullopt;
  return record(packet, *decoded);
}

std::string RecordWriter::record(const ReceivedPacket& packet, const DecodedPacket& decoded) const {
  switch (format) {
    case OutputFormat::table:
      return tableRecord(packet, decoded);
    case OutputFormat::jsonl:
      return jsonRecord(packet, decoded);
    case OutputFormat::csv:
      return csvRecord(packet, decoded);
    case OutputFormat::hex:
      break;
  }
  assert(false && "a hex record is written from the packet's bytes");
  return {};
}

std::string RecordWriter::tableRecord(const ReceivedPacket& packet,
                                      const DecodedPacket& decoded) const {
  std::ostringstream record;
  record << formatTime(packet.receivedAt) << "  packet " << packet.sequence << "  "
         << plural(decoded.length > 0 ? static_cast<std::uint64_t>(decoded.length) : 0, "byte")
         << "  " << plural(decoded.channels.size(), "channel") << '\n';
  for (const DecodedChannel& channel : decoded.channels) {
    record << "  " << visibleText(channel.name) << '\n';
    for (const DecodedPoint& point : channel.points) {
      const std::string value = std::holds_alternative<std::int32_t>(point.value)
                                    ? std::to_string(std::get<std::int32_t>(point.value))
                                    : sixDigitDouble(std::get<double>(point.value));
      record << "    " << padded(visibleText(point.name), nameWidth) << "  "
             << padded(visibleText(point.type), typeWidth) << "  " << value << '\n';
    }
  }
  return record.str();
}

std::string RecordWriter::jsonRecord(const ReceivedPacket& packet,
                                     const DecodedPacket& decoded) const {
  std::ostringstream record;
  record << "{\"time\":\"" << formatTime(packet.receivedAt)
         << "\",\"time_ns\":" << timeNanoseconds(packet.receivedAt)
         << ",\"packet\":" << packet.sequence << ",\"bytes\":" << decoded.length << ","
         << jsonText("plant", plantName) << ",\"plant_number\":" << packet.plant
         << ",\"channels\":[";
  for (std::size_t c = 0; c < decoded.channels.size(); ++c) {
    const DecodedChannel& channel = decoded.channels[c];
    record << (c == 0 ? "" : ",") << "{" << jsonText("name", channel.name) << ",\"points\":[";
    for (std::size_t p = 0; p < channel.points.size(); ++p) {
      const DecodedPoint& point = channel.points[p];
      record << (p == 0 ? "" : ",") << "{" << jsonText("name", point.name) << ","
             << jsonText("type", point.type) << ",\"value\":" << jsonValue(point.value) << "}";
    }
    record << "]}";
  }
  record << "]}\n";
  return record.str();
}

std::string RecordWriter::csvRecord(const ReceivedPacket& packet,
                                    const DecodedPacket& decoded) const {
  const std::string time = formatTime(packet.receivedAt);
  const std::string rowEnd = "," + std::to_string(packet.plant) + "," +
                             std::to_string(timeNanoseconds(packet.receivedAt)) + "\n";
  std::ostringstream record;
  for (const DecodedChannel& channel : decoded.channels) {
    for (const DecodedPoint& point : channel.points) {
      record << time << ',' << packet.sequence << ',' << csvField(channel.name) << ','
             << csvField(point.name) << ',' << csvField(point.type) << ','
             << plainValue(point.value) << rowEnd;
    }
  }
  return record.str();
}

bool RecordWriter::hasStatsRecords() const {
  return format == OutputFormat::jsonl || format == OutputFormat::csv;
}

std::string RecordWriter::statsHeader() const {
  return format == OutputFormat::csv
             ? "record,plant_number,channel,point,type,count,min,mean,max,last\n"
             : "";
}

std::string RecordWriter::statsRecords(std::int32_t plant,
                                       const PointStatistics& statistics) const {
  assert(hasStatsRecords());
  const bool json = format == OutputFormat::jsonl;
  std::ostringstream records;
  for (const PointStatistics::Row& row : statistics.getRows()) {
    // A packet carries a point's name up to its first NUL.
    const std::string point = row.point.substr(0, row.point.find('\0'));
    std::string figures[4];
    if (row.count != 0) {
      figures[0] = statsFigure(row.min, row.integer, json);
      figures[1] = statsFigure(row.mean(), false, json);
      figures[2] = statsFigure(row.max, row.integer, json);
      figures[3] = statsFigure(row.last, row.integer, json);
    } else if (json) {
      for (std::string& figure : figures) figure = "null";
    }
    if (json) {
      records << "{\"record\":\"stats\"," << jsonText("plant", plantName)
              << ",\"plant_number\":" << plant << "," << jsonText("channel", row.channel) << ","
              << jsonText("point", point) << "," << jsonText("type", row.type)
              << ",\"count\":" << row.count << ",\"min\":" << figures[0]
              << ",\"mean\":" << figures[1] << ",\"max\":" << figures[2]
              << ",\"last\":" << figures[3] << "}\n";
    } else {
      records << "stats," << plant << ',' << csvField(row.channel) << ',' << csvField(point) << ','
              << csvField(row.type) << ',' << row.count << ',' << figures[0] << ',' << figures[1]
              << ',' << figures[2] << ',' << figures[3] << '\n';
    }
  }
  return records.str();
}

}  // namespace velquor::logger
