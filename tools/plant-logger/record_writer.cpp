/*
 * Turns a packet into the text of one record in the format chosen at construction; writing it out
 * is left to the caller. The public record takes the raw packet and its decoded form, answers hex
 * from the bytes alone, and otherwise passes the decoded packet on to the table, JSON or CSV
 * builder. The builders share the value and padding helpers and sizeOf, which estimates how much
 * to reserve. They change no member, so the column widths set by the constructor hold for the
 * whole run.
 */
#include "record_writer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <variant>

#include "escaping.h"
#include "hex_record.h"
#include "host/text.h"

namespace velquor::logger {

namespace {

// The widest a name or type column grows in the table; longer texts push their value along.
constexpr std::size_t kMaxColumn = 40;

// JSON has no number for NaN or the infinities, so those become null; plainValue passes them on to
// shortestDouble instead.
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
  // key goes in unescaped, so it must be plain text such as the literals passed below.
  std::string member = "\"" + std::string(key) + "\":" + jsonString(text);
  if (!isValidUtf8(text)) {
    member += ",\"" + std::string(key) + "_bytes\":\"" + hexBytes(text) + "\"";
  }
  return member;
}

// Appends a visible text padded with spaces to width terminal columns.
void appendPadded(std::string& out, const std::string& visible, std::size_t width) {
  out += visible;
  const std::size_t columns = displayWidth(visible);
  // The comparison also guards the subtraction: 10 - 12 in an unsigned type would wrap to a huge
  // count.
  if (columns < width) out.append(width - columns, ' ');
}

// The bytes of a packet's names and types, and its point count: what a record's size follows.
struct RecordSize {
  std::size_t texts = 0;
  std::size_t points = 0;
  std::size_t channelNamesPerPoint = 0;  // each point's channel name, as a CSV row holds it
};

// A channel "Pump" with 3 points adds 4 to texts for its name, but 12 to channelNamesPerPoint.
// Lengths are those of the raw names, so escaping can make a record longer than the estimate; the
// string then simply grows.
RecordSize sizeOf(const DecodedPacket& packet) {
  RecordSize size;
  for (const DecodedChannel& channel : packet.channels) {
    size.texts += channel.name.size();
    for (const DecodedPoint& point : channel.points) {
      size.texts += point.name.size() + point.type.size();
    }
    size.points += channel.points.size();
    size.channelNamesPerPoint += channel.name.size() * channel.points.size();
  }
  return size;
}

}  // namespace

// The match is exact and case-sensitive: "CSV" gives nothing.
std::optional<OutputFormat> parseOutputFormat(std::string_view name) {
  if (name == "table") return OutputFormat::table;
  if (name == "jsonl") return OutputFormat::jsonl;
  if (name == "csv") return OutputFormat::csv;
  if (name == "hex") return OutputFormat::hex;
  return std::nullopt;
}

std::string formatTime(std::chrono::system_clock::time_point time) {
  using std::chrono::milliseconds;
  // Rounding down rather than towards zero keeps the milliseconds within 0 to 999 before 1970 too:
  // 1 ms before the epoch is second -1 and 999 ms, shown as 1969-12-31T23:59:59.999Z.
  const auto sinceEpoch = std::chrono::floor<milliseconds>(time.time_since_epoch());
  const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto millis = (sinceEpoch - wholeSeconds).count();
  const auto clock = static_cast<std::time_t>(wholeSeconds.count());
  std::tm utc{};
  ::gmtime_r(&clock, &utc);
  // Seven numbers of at most 11 characters, seven separators and the final NUL need 85 bytes, so
  // the text is never cut.
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

RecordWriter::RecordWriter(OutputFormat format, const PlantDescription& description)
    : format(format), plantName(description.getName()) {
  for (const ChannelView channel : description.getChannels()) {
    for (const PointView point : channel.getPoints()) {
      // A packet carries a point's name up to its first NUL.
      const std::string_view name = point.getName();
      // Without a NUL, find returns npos and substr keeps the whole name. The width is measured on
      // the visible text, since that is what tableRecord pads.
      nameWidth = std::max(nameWidth, displayWidth(visibleText(name.substr(0, name.find('\0')))));
      typeWidth = std::max(typeWidth, displayWidth(visibleText(point.getType())));
    }
  }
  // A longest name of 55 columns still gives a column of 40.
  nameWidth = std::min(nameWidth, kMaxColumn);
  typeWidth = std::min(typeWidth, kMaxColumn);
}

// The columns must stay in the order in which csvRecord appends its fields.
std::string RecordWriter::header() const {
  return format == OutputFormat::csv ? "time,packet,channel,point,type,value\n" : "";
}

// An undecodable packet still has a hex record; in the other formats nullopt tells the caller that
// there is nothing to write.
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
  // The public record returns before this point for hex; with assertions off, the result would be
  // an empty string.
  assert(false && "a hex record is written from the packet's bytes");
  return {};
}

// Each record is built in one string reserved for about its size: a packet of a million points
// makes a record of tens of megabytes, which a growing buffer and a copy of it would double.
std::string RecordWriter::tableRecord(const std::string& time, std::uint64_t sequence,
                                      const DecodedPacket& packet) const {
  const RecordSize size = sizeOf(packet);
  std::string record;
  // Each channel line has 3 bytes besides its name. Of the 24 per point, 9 go to the indent, gaps
  // and line end, which leaves 15 for the value.
  record.reserve(96 + size.texts + packet.channels.size() * 3 +
                 size.points * (nameWidth + typeWidth + 24));
  record += time;
  record += "  packet ";
  record += std::to_string(sequence);
  record += "  ";
  // A negative length shows as 0; cast directly, -1 would read 18446744073709551615.
  record += plural(packet.length > 0 ? static_cast<std::uint64_t>(packet.length) : 0, "byte");
  record += "  ";
  record += plural(packet.channels.size(), "channel");
  record += '\n';
  for (const DecodedChannel& channel : packet.channels) {
    record += "  ";
    record += visibleText(channel.name);
    record += '\n';
    for (const DecodedPoint& point : channel.points) {
      record += "    ";
      appendPadded(record, visibleText(point.name), nameWidth);
      record += "  ";
      appendPadded(record, visibleText(point.type), typeWidth);
      record += "  ";
      record += std::holds_alternative<std::int32_t>(point.value)
                    ? std::to_string(std::get<std::int32_t>(point.value))
                    : sixDigitDouble(std::get<double>(point.value));
      record += '\n';
    }
  }
  return record;
}

std::string RecordWriter::jsonRecord(const std::string& time, std::uint64_t sequence,
                                     const DecodedPacket& packet) const {
  const RecordSize size = sizeOf(packet);
  std::string record;
  // The 24 bytes per channel are exactly its fixed text with the separating comma. A point's fixed
  // text takes 31 of the 56, leaving 25 for the value.
  record.reserve(128 + plantName.size() + size.texts + packet.channels.size() * 24 +
                 size.points * 56);
  record += "{\"time\":\"";
  record += time;
  record += "\",\"packet\":";
  record += std::to_string(sequence);
  record += ",\"bytes\":";
  record += std::to_string(packet.length);
  record += ",";
  record += jsonText("plant", plantName);
  record += ",\"channels\":[";
  for (std::size_t c = 0; c < packet.channels.size(); ++c) {
    const DecodedChannel& channel = packet.channels[c];
    // The comma goes before each element but the first, so the array never ends in one.
    record += c == 0 ? "{" : ",{";
    record += jsonText("name", channel.name);
    record += ",\"points\":[";
    for (std::size_t p = 0; p < channel.points.size(); ++p) {
      const DecodedPoint& point = channel.points[p];
      record += p == 0 ? "{" : ",{";
      record += jsonText("name", point.name);
      record += ",";
      record += jsonText("type", point.type);
      record += ",\"value\":";
      record += jsonValue(point.value);
      record += "}";
    }
    record += "]}";
  }
  record += "]}\n";
  return record;
}

// A packet without points gives an empty string, not a row with empty fields.
std::string RecordWriter::csvRecord(const std::string& time, std::uint64_t sequence,
                                    const DecodedPacket& packet) const {
  const RecordSize size = sizeOf(packet);
  // The same on each row of the packet, so it is built once; packet 17 gives
  // "2024-05-01T10:15:30.123Z,17,". Neither field can hold a comma or quote, so neither needs
  // csvField.
  const std::string prefix = time + ',' + std::to_string(sequence) + ',';
  std::string record;
  record.reserve(size.texts + size.channelNamesPerPoint + size.points * (prefix.size() + 32));
  for (const DecodedChannel& channel : packet.channels) {
    // Quoted once per channel, then repeated on the row of each of its points.
    const std::string channelField = csvField(channel.name);
    for (const DecodedPoint& point : channel.points) {
      record += prefix;
      record += channelField;
      record += ',';
      record += csvField(point.name);
      record += ',';
      record += csvField(point.type);
      record += ',';
      record += plainValue(point.value);
      record += '\n';
    }
  }
  return record;
}

}  // namespace velquor::logger
