#include "record_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <variant>

#include "host/text.h"

namespace velquor::logger {

namespace {

// The widest a name or type column grows in the table; longer texts push their value along.
constexpr std::size_t kMaxColumn = 40;

std::string shortestReal(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("nan");
}

std::string tableReal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string jsonValue(const PointValue& value) {
  if (const auto* integer = std::get_if<std::int32_t>(&value)) return std::to_string(*integer);
  const double real = std::get<double>(value);
  return std::isfinite(real) ? shortestReal(real) : std::string("null");
}

std::string plainValue(const PointValue& value) {
  if (const auto* integer = std::get_if<std::int32_t>(&value)) return std::to_string(*integer);
  return shortestReal(std::get<double>(value));
}

std::string padded(std::string_view text, std::size_t width) {
  std::string cell(text);
  if (cell.size() < width) cell.append(width - cell.size(), ' ');
  return cell;
}

std::string seconds(std::chrono::system_clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(duration).count());
  return text;
}

}  // namespace

std::optional<OutputFormat> parseOutputFormat(std::string_view name) {
  if (name == "table") return OutputFormat::table;
  if (name == "jsonl") return OutputFormat::jsonl;
  if (name == "csv") return OutputFormat::csv;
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

// Bytes from 0x80 up pass through: names are byte strings, and those of a UTF-8 configuration
// come out as the same UTF-8.
std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        if (byte < 0x20) {
          json += "\\u00";
          json += kHex[byte >> 4];
          json += kHex[byte & 0xF];
        } else {
          json += c;
        }
    }
  }
  json += '"';
  return json;
}

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

RecordWriter::RecordWriter(std::ostream& out, OutputFormat format,
                           const PlantDescription& description)
    : out(out), format(format) {
  for (const ChannelDescription& channel : description.channels) {
    for (const PointDescription& point : channel.points) {
      nameWidth = std::max(nameWidth, point.name.substr(0, point.name.find('\0')).size());
      typeWidth = std::max(typeWidth, point.type.size());
    }
  }
  nameWidth = std::min(nameWidth, kMaxColumn);
  typeWidth = std::min(typeWidth, kMaxColumn);
}

void RecordWriter::begin() {
  if (format == OutputFormat::csv) out << "time,packet,channel,point,type,value" << std::endl;
}

void RecordWriter::write(std::chrono::system_clock::time_point receivedAt, std::uint64_t sequence,
                         const DecodedPacket& packet) {
  const std::string time = formatTime(receivedAt);
  switch (format) {
    case OutputFormat::table:
      writeTable(time, sequence, packet);
      break;
    case OutputFormat::jsonl:
      writeJson(time, sequence, packet);
      break;
    case OutputFormat::csv:
      writeCsv(time, sequence, packet);
      break;
  }
  out.flush();
}

void RecordWriter::writeTable(const std::string& time, std::uint64_t sequence,
                              const DecodedPacket& packet) {
  std::ostringstream record;
  record << time << "  packet " << sequence << "  "
         << plural(packet.length > 0 ? static_cast<std::uint64_t>(packet.length) : 0, "byte")
         << "  " << plural(packet.channels.size(), "channel") << '\n';
  for (const DecodedChannel& channel : packet.channels) {
    record << "  " << channel.name << '\n';
    for (const DecodedPoint& point : channel.points) {
      const std::string value = std::holds_alternative<std::int32_t>(point.value)
                                    ? std::to_string(std::get<std::int32_t>(point.value))
                                    : tableReal(std::get<double>(point.value));
      record << "    " << padded(point.name, nameWidth) << "  " << padded(point.type, typeWidth)
             << "  " << value << '\n';
    }
  }
  out << record.str();
}

void RecordWriter::writeJson(const std::string& time, std::uint64_t sequence,
                             const DecodedPacket& packet) {
  std::ostringstream record;
  record << "{\"time\":\"" << time << "\",\"packet\":" << sequence << ",\"bytes\":" << packet.length
         << ",\"channels\":[";
  for (std::size_t c = 0; c < packet.channels.size(); ++c) {
    const DecodedChannel& channel = packet.channels[c];
    record << (c == 0 ? "" : ",") << "{\"name\":" << jsonString(channel.name) << ",\"points\":[";
    for (std::size_t p = 0; p < channel.points.size(); ++p) {
      const DecodedPoint& point = channel.points[p];
      record << (p == 0 ? "" : ",") << "{\"name\":" << jsonString(point.name)
             << ",\"type\":" << jsonString(point.type) << ",\"value\":" << jsonValue(point.value)
             << "}";
    }
    record << "]}";
  }
  record << "]}\n";
  out << record.str();
}

void RecordWriter::writeCsv(const std::string& time, std::uint64_t sequence,
                            const DecodedPacket& packet) {
  std::ostringstream record;
  for (const DecodedChannel& channel : packet.channels) {
    for (const DecodedPoint& point : channel.points) {
      record << time << ',' << sequence << ',' << csvField(channel.name) << ','
             << csvField(point.name) << ',' << csvField(point.type) << ','
             << plainValue(point.value) << '\n';
    }
  }
  out << record.str();
}

void RunStatistics::add(std::chrono::system_clock::time_point receivedAt, std::size_t packetBytes,
                        std::size_t packetValues) {
  if (packets == 0) {
    first = receivedAt;
  } else {
    longest = std::max(longest, receivedAt - last);
  }
  last = receivedAt;
  ++packets;
  values += packetValues;
  bytes += packetBytes;
}

std::string RunStatistics::summary() const {
  std::string text = "Summary: " + plural(packets, "packet") + ", " + plural(values, "value") +
                     ", " + plural(bytes, "byte");
  if (packets < 2) return text + ", mean interval n/a, longest interval n/a";
  const auto mean = (last - first) / static_cast<std::int64_t>(packets - 1);
  return text + ", mean interval " + seconds(mean) + ", longest interval " + seconds(longest);
}

}  // namespace velquor::logger
