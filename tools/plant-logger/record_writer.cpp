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
  return format == OutputFormat::csv ? "time,packet,channel,point,type,value\n" : "";
}

std::optional<std::string> RecordWriter::record(const ReceivedPacket& packet,
                                                const DecodedPacket* decoded) const {
  if (format == OutputFormat::hex) {
    return hexRecord(packet.receivedAt, packet.sequence, packet.bytes);
  }
  if (decoded == nullptr) return std::nullopt;
  return record(packet.receivedAt, packet.sequence, *decoded);
}

std::string RecordWriter::record(std::chrono::system_clock::time_point receivedAt,
                                 std::uint64_t sequence, const DecodedPacket& packet) const {
  const std::string time = formatTime(receivedAt);
  switch (format) {
    case OutputFormat::table:
      return tableRecord(time, sequence, packet);
    case OutputFormat::jsonl:
      return jsonRecord(time, sequence, packet);
    case OutputFormat::csv:
      return csvRecord(time, sequence, packet);
    case OutputFormat::hex:
      break;
  }
  assert(false && "a hex record is written from the packet's bytes");
  return {};
}

std::string RecordWriter::tableRecord(const std::string& time, std::uint64_t sequence,
                                      const DecodedPacket& packet) const {
  std::ostringstream record;
  record << time << "  packet " << sequence << "  "
         << plural(packet.length > 0 ? static_cast<std::uint64_t>(packet.length) : 0, "byte")
         << "  " << plural(packet.channels.size(), "channel") << '\n';
  for (const DecodedChannel& channel : packet.channels) {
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

std::string RecordWriter::jsonRecord(const std::string& time, std::uint64_t sequence,
                                     const DecodedPacket& packet) const {
  std::ostringstream record;
  record << "{\"time\":\"" << time << "\",\"packet\":" << sequence << ",\"bytes\":" << packet.length
         << "," << jsonText("plant", plantName) << ",\"channels\":[";
  for (std::size_t c = 0; c < packet.channels.size(); ++c) {
    const DecodedChannel& channel = packet.channels[c];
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

std::string RecordWriter::csvRecord(const std::string& time, std::uint64_t sequence,
                                    const DecodedPacket& packet) const {
  std::ostringstream record;
  for (const DecodedChannel& channel : packet.channels) {
    for (const DecodedPoint& point : channel.points) {
      record << time << ',' << sequence << ',' << csvField(channel.name) << ','
             << csvField(point.name) << ',' << csvField(point.type) << ','
             << plainValue(point.value) << '\n';
    }
  }
  return record.str();
}

}  // namespace velquor::logger
