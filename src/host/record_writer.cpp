/*
 * Turns received packets, and the statistics of a run, into text in the format chosen at
 * construction. The public record calls settle hex and undecoded packets first, then switch to a
 * builder for the table, JSON or CSV form; each builder estimates its size with sizeOf, reserves
 * once and appends. The value helpers differ only in how they spell reals, so integers read alike
 * in the three decoded formats. statsRecords follows the same JSON and CSV conventions but takes
 * its rows from a PointStatistics. The column widths are worked out once, in the constructor, and
 * only read afterwards.
 */
#include "host/record_writer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <variant>

#include "host/escaping.h"
#include "host/hex_record.h"
#include "host/text.h"

namespace velquor {

namespace {

// The widest a name or type column grows in the table; longer texts push their value along.
constexpr std::size_t kMaxColumn = 40;

// The one spelling of a real that is no number: nan (whatever its sign bit), inf, -inf.
std::string nonFiniteText(double real) {
  // NaN has to be tested first: it compares false with 0, so the next line would call it -inf.
  if (std::isnan(real)) return "nan";
  return real > 0 ? "inf" : "-inf";
}

// JSON has no text for NaN or the infinities: the record holds their spelling as a string.
std::string jsonValue(const PointValue& value) {
  // The variant holds either a 32-bit integer or a double, so once get_if finds no integer the
  // std::get below cannot throw.
  if (const auto* integer = std::get_if<std::int32_t>(&value)) return std::to_string(*integer);
  const double real = std::get<double>(value);
  return std::isfinite(real) ? shortestDouble(real) : "\"" + nonFiniteText(real) + "\"";
}

// Like jsonValue but without quotes round nan and the infinities, as a CSV field needs none.
std::string plainValue(const PointValue& value) {
  if (const auto* integer = std::get_if<std::int32_t>(&value)) return std::to_string(*integer);
  const double real = std::get<double>(value);
  return std::isfinite(real) ? shortestDouble(real) : nonFiniteText(real);
}

std::string tableValue(const PointValue& value) {
  if (const auto* integer = std::get_if<std::int32_t>(&value)) return std::to_string(*integer);
  const double real = std::get<double>(value);
  return std::isfinite(real) ? sixDigitDouble(real) : nonFiniteText(real);
}

// "key":"text", and "key_bytes":"hex" after it when text is no valid UTF-8, so that the exact
// bytes can be recovered from the record.
std::string jsonText(std::string_view key, std::string_view text) {
  // key is written without escaping, so it must be plain text such as the literals passed in this
  // file; only text goes through jsonString.
  std::string member = "\"" + std::string(key) + "\":" + jsonString(text);
  if (!isValidUtf8(text)) {
    member += ",\"" + std::string(key) + "_bytes\":\"" + hexBytes(text) + "\"";
  }
  return member;
}

// A figure of --stats: whole for an integer type, which only ever holds 32-bit integers; JSON
// has no text for a real that is not finite.
std::string statsFigure(double value, bool integer, bool json) {
  // The statistics keep integers as doubles, which hold every 32-bit integer exactly, so the cast
  // back loses nothing. Pass integer as false for a mean, or its fraction is cut off.
  if (integer) return std::to_string(static_cast<std::int64_t>(value));
  if (json && !std::isfinite(value)) return "null";
  return shortestDouble(value);
}

// Nanoseconds since 1970-01-01 UTC; negative before it.
std::int64_t timeNanoseconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Appends a visible text padded with spaces to width terminal columns.
void appendPadded(std::string& out, const std::string& visible, std::size_t width) {
  // The text is never cut: one wider than width goes out whole. Padding is counted in terminal
  // columns, not bytes, because a UTF-8 character may take several bytes but one column.
  out += visible;
  const std::size_t columns = displayWidth(visible);
  if (columns < width) out.append(width - columns, ' ');
}

// The bytes of a packet's names and types, and its point count: what a record's size follows.
struct RecordSize {
  std::size_t texts = 0;
  std::size_t points = 0;
  std::size_t channelNamesPerPoint = 0;  // each point's channel name, as a CSV row holds it
};

// Counts raw bytes, before any escaping or quoting, so the sums serve to choose a reserve and not
// as a limit; a longer record still comes out right, as the string grows.
RecordSize sizeOf(const DecodedPacket& packet) {
  RecordSize size;
  for (const DecodedChannel& channel : packet.channels) {
    size.texts += channel.name.size();
    for (const DecodedPoint& point : channel.points) {
      size.texts += point.name.size() + point.type.size();
    }
    size.points += channel.points.size();
    // A CSV row repeats its channel's name, so an 8-byte name over 3 points counts 24 here but
    // only 8 in texts.
    size.channelNamesPerPoint += channel.name.size() * channel.points.size();
  }
  return size;
}

}  // namespace

// The match is exact and case-sensitive: "jsonl" is accepted, "JSONL" is not.
std::optional<OutputFormat> parseOutputFormat(std::string_view name) {
  if (name == "table") return OutputFormat::table;
  if (name == "jsonl") return OutputFormat::jsonl;
  if (name == "csv") return OutputFormat::csv;
  if (name == "hex") return OutputFormat::hex;
  return std::nullopt;
}

std::string formatTime(std::chrono::system_clock::time_point time) {
  using std::chrono::milliseconds;
  // floor, unlike duration_cast, rounds towards the past, also before 1970. One millisecond before
  // the epoch becomes second -1 with 999 milliseconds, printed as 1969-12-31T23:59:59.999Z;
  // rounding towards zero would give second 0 and -1 milliseconds.
  const auto sinceEpoch = std::chrono::floor<milliseconds>(time.time_since_epoch());
  const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto millis = (sinceEpoch - wholeSeconds).count();
  const auto clock = static_cast<std::time_t>(wholeSeconds.count());
  // gmtime_r fills this local value instead of a shared static one, so threads can format times at
  // once.
  std::tm utc{};
  ::gmtime_r(&clock, &utc);
  // Room for the worst case: seven ints of up to 11 characters, seven separators and the closing
  // NUL make 85.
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
      // With no NUL, find gives npos and substr keeps the whole name. Measuring past a NUL would
      // widen the column for text that no packet shows.
      nameWidth = std::max(nameWidth, displayWidth(visibleText(name.substr(0, name.find('\0')))));
      typeWidth = std::max(typeWidth, displayWidth(visibleText(point.getType())));
    }
  }
  // The cap comes after the loop, so one name of 60 columns sets the width to 40 and stands out
  // alone instead of spreading all lines.
  nameWidth = std::min(nameWidth, kMaxColumn);
  typeWidth = std::min(typeWidth, kMaxColumn);
}

std::string RecordWriter::header() const {
  return format == OutputFormat::csv ? "time,packet,channel,point,type,value,plant_number,time_ns\n"
                                     : "";
}

std::optional<std::string> RecordWriter::record(const ReceivedPacket& packet,
                                                const DecodedPacket* decoded) const {
  // Hex is settled before the null check because it needs only the raw bytes: a packet that does
  // not decode still gets its record in this format, and nothing in the others.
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
  // Reached only if a caller breaks the rule against hex here; where asserts are compiled out, the
  // result is an empty string.
  assert(false && "a hex record is written from the packet's bytes");
  return {};
}

// Each record is built in one string reserved for about its size: a packet of a million points
// makes a record of tens of megabytes, which a growing buffer and a copy of it would double.
std::string RecordWriter::tableRecord(const ReceivedPacket& received,
                                      const DecodedPacket& packet) const {
  const RecordSize size = sizeOf(packet);
  std::string record;
  record.reserve(96 + size.texts + packet.channels.size() * 3 +
                 size.points * (nameWidth + typeWidth + 24));
  record += formatTime(received.receivedAt);
  record += "  packet ";
  record += std::to_string(received.sequence);
  record += "  ";
  // A negative length is shown as 0, since converting it to an unsigned type would print a huge
  // number.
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
      record += tableValue(point.value);
      record += '\n';
    }
  }
  return record;
}

std::string RecordWriter::jsonRecord(const ReceivedPacket& received,
                                     const DecodedPacket& packet) const {
  const RecordSize size = sizeOf(packet);
  std::string record;
  record.reserve(128 + plantName.size() + size.texts + packet.channels.size() * 24 +
                 size.points * 56);
  record += "{\"time\":\"";
  record += formatTime(received.receivedAt);
  record += "\",\"time_ns\":";
  record += std::to_string(timeNanoseconds(received.receivedAt));
  record += ",\"packet\":";
  record += std::to_string(received.sequence);
  record += ",\"bytes\":";
  record += std::to_string(packet.length);
  record += ",";
  record += jsonText("plant", plantName);
  record += ",\"plant_number\":";
  record += std::to_string(received.plant);
  record += ",\"channels\":[";
  for (std::size_t c = 0; c < packet.channels.size(); ++c) {
    const DecodedChannel& channel = packet.channels[c];
    // The comma goes before each element but the first, so lists come out as {..},{..} and an
    // empty one stays a valid []. The points below do the same.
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

std::string RecordWriter::csvRecord(const ReceivedPacket& received,
                                    const DecodedPacket& packet) const {
  const RecordSize size = sizeOf(packet);
  // The fields shared by all rows of a packet are formatted once. Packet 7 of plant 3 might have
  // the prefix "2024-05-01T10:15:30.123Z,7," and the suffix ",3,1714558530123000000" with a line
  // end; their order must match the columns in header().
  const std::string prefix =
      formatTime(received.receivedAt) + ',' + std::to_string(received.sequence) + ',';
  const std::string suffix = ',' + std::to_string(received.plant) + ',' +
                             std::to_string(timeNanoseconds(received.receivedAt)) + '\n';
  std::string record;
  record.reserve(size.texts + size.channelNamesPerPoint +
                 size.points * (prefix.size() + suffix.size() + 32));
  for (const DecodedChannel& channel : packet.channels) {
    // Quoted once per channel, outside the point loop. A channel without points adds no row.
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
      record += suffix;
    }
  }
  return record;
}

bool RecordWriter::hasStatsRecords() const {
  return format == OutputFormat::jsonl || format == OutputFormat::csv;
}

// The statistics have other columns than the packet rows, so CSV needs this second header; its
// first column holds the word "stats" that marks the rows.
std::string RecordWriter::statsHeader() const {
  return format == OutputFormat::csv
             ? "record,plant_number,channel,point,type,count,min,mean,max,last\n"
             : "";
}

// The plant's name comes from the writer but the channels and points from statistics, so both must
// have been made with the same description for a record to be coherent.
std::vector<std::string> RecordWriter::statsRecords(std::int32_t plant,
                                                    const PointStatistics& statistics) const {
  assert(hasStatsRecords());
  const bool json = format == OutputFormat::jsonl;
  const std::string plantNumber = std::to_string(plant);
  std::vector<std::string> records;
  for (const ChannelView channel : statistics.getDescription().getChannels()) {
    for (const PointView point : channel.getPoints()) {
      const PointStatistics::Row& row = statistics.getRow(channel, point);
      // Types four bytes wide are the integer ones; this chooses whole numbers for min, max and
      // last, while the mean is always written as a real.
      const bool integer = valueWidth(point.getType()) == 4;
      // A packet carries a point's name up to its first NUL.
      const std::string_view name = point.getName().substr(0, point.getName().find('\0'));
      // The strings start empty, which is already right for CSV: a point without values ends its
      // row in "0,,,,". JSON needs a value after each key, hence null. The count check also keeps
      // mean() from dividing by zero.
      std::string figures[4];
      if (row.count != 0) {
        figures[0] = statsFigure(row.min, integer, json);
        figures[1] = statsFigure(row.mean(), false, json);
        figures[2] = statsFigure(row.max, integer, json);
        figures[3] = statsFigure(row.last, integer, json);
      } else if (json) {
        for (std::string& figure : figures) figure = "null";
      }
      // The reference holds only until the next emplace_back, which may move the vector's storage,
      // so the record is finished within this pass of the loop.
      std::string& record = records.emplace_back();
      if (json) {
        record += "{\"record\":\"stats\",";
        record += jsonText("plant", plantName);
        record += ",\"plant_number\":" + plantNumber + ",";
        record += jsonText("channel", channel.getName());
        record += ",";
        record += jsonText("point", name);
        record += ",";
        record += jsonText("type", point.getType());
        record += ",\"count\":" + std::to_string(row.count) + ",\"min\":" + figures[0] +
                  ",\"mean\":" + figures[1] + ",\"max\":" + figures[2] + ",\"last\":" + figures[3] +
                  "}\n";
      } else {
        record += "stats," + plantNumber + ',' + csvField(channel.getName()) + ',' +
                  csvField(name) + ',' + csvField(point.getType()) + ',' +
                  std::to_string(row.count) + ',' + figures[0] + ',' + figures[1] + ',' +
                  figures[2] + ',' + figures[3] + '\n';
      }
    }
  }
  return records;
}

}  // namespace velquor
