#include "host/recording_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "config/configuration_reader.h"
#include "host/text.h"
#include "host/utc_time.h"

namespace velquor {

namespace {

// The columns a recording may hold, ours; a recording may call each by another name.
enum Column : std::size_t { plantNumber, packet, timeNs, timeText, channel, point, value, type };
constexpr std::size_t kColumns = 8;
constexpr std::array<std::string_view, kColumns> kColumnNames = {
    "plant_number", "packet", "time_ns", "time", "channel", "point", "value", "type"};

// The block a recording is read in; a longer line grows it.
constexpr std::size_t kBlock = std::size_t{1} << 20;
// The longest line a recording may hold: a JSON Lines record of the largest packet plant-logger
// queues (16 MiB) takes a few times that.
constexpr std::size_t kLongestLine = std::size_t{256} << 20;

[[noreturn]] void failAt(const std::string& path, std::uint64_t line, const std::string& what) {
  throw RecordingError(path + ":" + std::to_string(line) + ": " + what, line);
}

// A number as plant-logger writes one, or as JSON does: exactly the nearest double; the ends of
// the range as strtod takes them (numberFromText); "nan", "inf", "-inf". Nothing for any other
// text.
std::optional<double> numberOf(std::string_view text) {
  double number = 0.0;
  const char* const end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, number);
  if (text.empty() || stop != end) return std::nullopt;
  if (failure == std::errc::result_out_of_range) return numberFromText(text);
  if (failure != std::errc()) return std::nullopt;
  return number;
}

std::optional<std::int64_t> wholeOf(std::string_view text) {
  std::int64_t number = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, number);
  if (text.empty() || stop != end || failure != std::errc()) return std::nullopt;
  return number;
}

// The bytes of lowercase or uppercase hex digits, two per byte; nothing for other text.
std::optional<std::string> bytesOfHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned byte = 0;
    const auto [stop, failure] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
    if (failure != std::errc() || stop != hex.data() + i + 2) return std::nullopt;
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

// The file's lines, one at a time, without their LF or CRLF.
class LineSource {
 public:
  explicit LineSource(const std::string& path) : path(path), buffer(kBlock) {
    fd = path == "-" ? ::dup(0) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      throw RecordingError(path + ": cannot open: " + systemReason(errno), 0);
    }
  }
  ~LineSource() { ::close(fd); }
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  // The next line, valid until the next call; false after the last.
  bool next(std::string_view& line) {
    for (;;) {
      const char* const start = buffer.data() + begin;
      const auto* found = static_cast<const char*>(std::memchr(start, '\n', end - begin));
      if (found != nullptr || (ended && begin < end)) {
        const std::size_t length =
            found != nullptr ? static_cast<std::size_t>(found - start) : end - begin;
        begin += length + (found != nullptr ? 1 : 0);
        line = std::string_view(start, length);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++number;
        return true;
      }
      if (ended) return false;
      fill();
    }
  }

  // The first byte that is no space of the file, or nothing for a file of spaces only; reads
  // ahead without taking a line.
  std::optional<char> firstByte() {
    for (;;) {
      for (std::size_t at = begin; at < end; ++at) {
        if (std::string_view(" \t\r\n").find(buffer[at]) == std::string_view::npos) {
          return buffer[at];
        }
      }
      if (ended) return std::nullopt;
      fill();
    }
  }

  std::uint64_t lineNumber() const { return number; }

 private:
  void fill() {
    if (begin > 0) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (end == buffer.size()) {
      // A line is held whole: past kLongestLine (/dev/zero, a sparse file, no line end at all)
      // the file is no recording, refused in bounded memory instead of read to its end.
      if (buffer.size() >= kLongestLine) {
        throw RecordingError(path + ":" + std::to_string(number + 1) + ": a line longer than " +
                                 std::to_string(kLongestLine >> 20) +
                                 " MiB, which no recording holds",
                             number + 1);
      }
      buffer.resize(std::min(buffer.size() * 2, kLongestLine));
    }
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data() + end, buffer.size() - end);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // A file that cannot be read at all (a folder) is named alone, without a line.
        const std::string where = number == 0 ? path : path + ":" + std::to_string(number + 1);
        throw RecordingError(where + ": cannot read: " + systemReason(errno),
                             number == 0 ? 0 : number + 1);
      }
      if (got == 0) ended = true;
      end += static_cast<std::size_t>(got);
      return;
    }
  }

  std::string path;
  int fd = -1;
  std::vector<char> buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool ended = false;
  std::uint64_t number = 0;
};

// One row of a recording before it joins its packet: the fields that tell the packet, and one
// value or, from a packet-per-line record, the whole packet.
struct Row {
  std::optional<std::uint64_t> number;
  std::optional<std::int64_t> time;
  std::optional<std::int64_t> plant;
};

// What the recording calls each of our columns.
std::array<std::string, kColumns> namesOf(const RecordingCheckOptions& options) {
  std::array<std::string, kColumns> names;
  for (std::size_t i = 0; i < kColumns; ++i) names[i] = kColumnNames[i];
  for (const auto& [ours, theirs] : options.columns) {
    const auto found = std::find(kColumnNames.begin(), kColumnNames.end(), ours);
    if (found == kColumnNames.end()) {
      std::string known;
      for (const std::string_view name : kColumnNames)
        known += (known.empty() ? "" : ", ") + std::string(name);
      throw std::invalid_argument("no column " + ours + " to map; the columns are " + known);
    }
    names[static_cast<std::size_t>(found - kColumnNames.begin())] = theirs;
  }
  return names;
}

// The handler of Boost.JSON's event parser over one line: a value per line
// ({"packet","channel","point","value",...}) or a packet per line (plant-logger's records, whose
// "channels" hold {"name","points":[{"name","value"}]}), read into a packet. Keys at the top are
// the columns under the recording's names; inside "channels" plant-logger's own keys. A name's
// "_bytes" twin, when present, gives its exact bytes.
class LineHandler {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  // Where a value stands.
  enum class Place { top, channels, channel, points, point, other };

  explicit LineHandler(const std::array<std::string, kColumns>& names) : names(names) {}

  // Before a line: everything it read is forgotten; packet receives its values.
  void start(RecordedPacket& into, std::uint64_t lineNumber) {
    packet = &into;
    line = lineNumber;
    places.clear();
    text.clear();
    inScalar = false;
    found.fill(false);
    fieldText.fill({});
    stats = false;
    packetPerLine = false;
    fault.clear();
  }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_object_begin(boost::json::error_code&) {
    const Place inside = places.empty() ? Place::other : places.back();
    Place place = Place::other;
    if (places.empty()) {
      place = Place::top;
    } else if (inside == Place::channels) {
      place = Place::channel;
      channelName.clear();
      channelNameExact = false;
      channelFirst = packet->size;
    } else if (inside == Place::points) {
      place = Place::point;
      RecordedValue& added = packet->add();
      added.line = line;
      added.point.clear();
      added.null = false;
      pointHasValue = false;
      pointNameExact = false;
    }
    places.push_back(place);
    member = Member::none;
    return true;
  }
  bool on_object_end(std::size_t, boost::json::error_code&) {
    const Place place = places.back();
    places.pop_back();
    if (place == Place::point && !pointHasValue) fault = "a point without \"value\"";
    if (place == Place::channel) {
      for (std::size_t i = channelFirst; i < packet->size; ++i) {
        packet->values[i].channel = channelName;
      }
    }
    member = Member::none;
    return true;
  }
  bool on_array_begin(boost::json::error_code&) {
    Place place = Place::other;
    if (places.back() == Place::top && member == Member::channels) {
      place = Place::channels;
      packetPerLine = true;
    } else if (places.back() == Place::channel && member == Member::points) {
      place = Place::points;
    }
    places.push_back(place);
    member = Member::none;
    return true;
  }
  bool on_array_end(std::size_t, boost::json::error_code&) {
    places.pop_back();
    member = Member::none;
    return true;
  }

  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    key.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    key.append(s.data(), s.size());
    member = memberOf(places.back(), key);
    key.clear();
    return true;
  }

  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (!inScalar) text.clear();
    inScalar = true;
    text.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (!inScalar) text.clear();
    inScalar = false;
    text.append(s.data(), s.size());
    scalar(Kind::string);
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
    if (!inScalar) text.clear();
    inScalar = true;
    text.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, boost::json::string_view s, boost::json::error_code&) {
    return number(s);
  }
  bool on_uint64(std::uint64_t, boost::json::string_view s, boost::json::error_code&) {
    return number(s);
  }
  bool on_double(double, boost::json::string_view s, boost::json::error_code&) { return number(s); }
  bool on_bool(bool b, boost::json::error_code&) {
    text = b ? "true" : "false";
    scalar(Kind::other);
    return true;
  }
  bool on_null(boost::json::error_code&) {
    text.clear();
    scalar(Kind::null);
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

  enum class Kind { string, number, null, other };

  // What the line held: whether it is a --stats record, a packet per line, and the text and
  // kind of each top-level column found.
  bool stats = false;
  bool packetPerLine = false;
  std::array<bool, kColumns> found{};
  std::array<Kind, kColumns> kinds{};
  std::array<std::string, kColumns> fieldText{};
  std::string fault;  // a point's fault found inside the line

 private:
  enum class Member {
    none,
    column,  // a top-level column: which one in column
    channels,
    record,
    name,
    nameBytes,
    points,
    value,
  };

  Member memberOf(Place place, std::string_view name) {
    switch (place) {
      case Place::top:
        for (std::size_t i = 0; i < kColumns; ++i) {
          if (names[i] == name) {
            column = i;
            return Member::column;
          }
        }
        if (name == "channels") return Member::channels;
        if (name == "record") return Member::record;
        return Member::none;
      case Place::channel:
      case Place::point:
        if (name == "name") return Member::name;
        if (name == "name_bytes") return Member::nameBytes;
        if (name == "points" && place == Place::channel) return Member::points;
        if (name == "value" && place == Place::point) return Member::value;
        return Member::none;
      case Place::channels:
      case Place::points:
      case Place::other:
        break;
    }
    return Member::none;
  }

  bool number(boost::json::string_view last) {
    if (!inScalar) text.clear();
    inScalar = false;
    text.append(last.data(), last.size());
    scalar(Kind::number);
    return true;
  }

  void scalar(Kind kind) {
    const Place place = places.empty() ? Place::other : places.back();
    if (place == Place::top) {
      if (member == Member::column) {
        found[column] = true;
        kinds[column] = kind;
        fieldText[column] = text;
      } else if (member == Member::record && kind == Kind::string && text == "stats") {
        stats = true;
      }
    } else if (place == Place::channel) {
      if (member == Member::name && !channelNameExact) channelName = text;
      if (member == Member::nameBytes) nameFromHex(channelName, channelNameExact);
    } else if (place == Place::point) {
      RecordedValue& last = packet->values[packet->size - 1];
      if (member == Member::name && !pointNameExact) last.point = text;
      if (member == Member::nameBytes) nameFromHex(last.point, pointNameExact);
      if (member == Member::value) {
        pointHasValue = true;
        if (kind == Kind::null) {
          last.null = true;
        } else if (const std::optional<double> read = kind == Kind::number
                                                          ? std::optional(numberFromText(text))
                                                      : kind == Kind::string ? numberOf(text)
                                                                             : std::nullopt) {
          last.value = *read;
        } else if (fault.empty()) {
          fault = "the value " + quoted(text) + " of point " + quoted(last.point) + " is no number";
        }
      }
    }
    member = Member::none;
  }

  // A "name_bytes" member: the exact bytes of the name, which win over the "name" beside it.
  void nameFromHex(std::string& name, bool& exact) {
    if (std::optional<std::string> bytes = bytesOfHex(text)) {
      name = std::move(*bytes);
      exact = true;
    } else if (fault.empty()) {
      fault = "\"name_bytes\" " + quoted(text) + " is no hex";
    }
  }

  const std::array<std::string, kColumns>& names;
  RecordedPacket* packet = nullptr;
  std::uint64_t line = 0;
  std::vector<Place> places;
  std::string key;
  std::string text;
  bool inScalar = false;
  Member member = Member::none;
  std::size_t column = 0;
  std::string channelName;
  std::size_t channelFirst = 0;
  bool pointHasValue = false;
  bool channelNameExact = false;
  bool pointNameExact = false;
};

}  // namespace

RecordingError::RecordingError(const std::string& message, std::uint64_t line)
    : std::runtime_error(message), line(line) {}
RecordingError::~RecordingError() = default;

RecordedValue& RecordedPacket::add() {
  if (size == values.size()) values.emplace_back();
  return values[size++];
}

struct RecordingReader::Impl {
  Impl(const std::string& path, const RecordingCheckOptions& options)
      : path(path),
        options(options),
        names(namesOf(options)),
        lines(path),
        parser(boost::json::parse_options{}, names) {
    const std::optional<char> first = lines.firstByte();
    format = options.format;
    if (format == RecordingFormat::detect) {
      format = first == '{' ? RecordingFormat::jsonl : RecordingFormat::csv;
    }
    if (format == RecordingFormat::csv) {
      readHeader();
    } else {
      readJsonRow();
      hasNumbers = parser.handler().found[packet];
      hasTimes = parser.handler().found[timeNs] || parser.handler().found[timeText];
    }
  }

  // CSV: the header row gives each column's place.
  void readHeader() {
    std::uint64_t headerLine = 0;
    if (!readCsvRecord(headerLine)) {
      pendingEnd = true;
      return;
    }
    places.fill(kNone);
    for (std::size_t i = 0; i < fieldCount; ++i) {
      for (std::size_t c = 0; c < kColumns; ++c) {
        if (fields[i] == names[c] && places[c] == kNone) places[c] = i;
      }
    }
    for (const Column required : {channel, point, value}) {
      if (places[required] == kNone) {
        failAt(path, headerLine,
               "no column " + quoted(names[required]) + " in the header row" +
                   (names[required] == kColumnNames[required]
                        ? " (--column " + std::string(kColumnNames[required]) +
                              "=NAME names the recording's own)"
                        : ""));
      }
    }
    headerFields = fieldCount;
    hasNumbers = places[packet] != kNone;
    hasTimes = places[timeNs] != kNone || places[timeText] != kNone;
    pendingEnd = !readCsvRow();
  }

  // One CSV record into fields[0, fieldCount), from the line it starts on; false at the end.
  // A quoted field may hold line ends, so a record may take several lines.
  bool readCsvRecord(std::uint64_t& startLine) {
    std::string_view line;
    do {
      if (!lines.next(line)) return false;
    } while (line.empty());
    startLine = lines.lineNumber();
    fieldCount = 0;
    std::size_t at = 0;
    for (;;) {
      std::string& field = nextField();
      if (at < line.size() && line[at] == '"') {
        ++at;
        for (;;) {
          const std::size_t quote = line.find('"', at);
          if (quote == std::string_view::npos) {
            field.append(line.substr(at));
            field += '\n';
            if (!lines.next(line)) {
              failAt(path, startLine, "a quoted field is not closed before the end of the file");
            }
            at = 0;
            continue;
          }
          field.append(line.substr(at, quote - at));
          if (quote + 1 < line.size() && line[quote + 1] == '"') {
            field += '"';
            at = quote + 2;
            continue;
          }
          at = quote + 1;
          break;
        }
        if (at < line.size() && line[at] != ',') {
          failAt(path, lines.lineNumber(), "text after the closing quote of a field");
        }
      } else {
        const std::size_t comma = std::min(line.find(',', at), line.size());
        field.assign(line.substr(at, comma - at));
        at = comma;
      }
      if (at >= line.size()) return true;
      ++at;  // the comma
    }
  }

  std::string& nextField() {
    if (fieldCount == fields.size()) fields.emplace_back();
    std::string& field = fields[fieldCount++];
    field.clear();
    return field;
  }

  // The next CSV value row into the pending row; false at the end. plant-logger's --stats rows
  // (their own header row, then rows beginning with "stats") are read past.
  bool readCsvRow() {
    for (;;) {
      if (!readCsvRecord(pendingLine)) return false;
      if (fieldCount > 0 && fields[0] == "record" && fieldCount == 10 &&
          fields[1] == "plant_number") {
        inStats = true;
        continue;
      }
      if (inStats && fields[0] == "stats") continue;
      inStats = false;
      if (fieldCount != headerFields) {
        failAt(path, pendingLine,
               plural(fieldCount, "field") + " where the header row has " +
                   std::to_string(headerFields));
      }
      pendingRow = Row{};
      pendingRow.number = numberField(packet);
      pendingRow.time = timeField();
      pendingRow.plant = wholeField(plantNumber);
      pendingValue.channel.assign(fields[places[channel]]);
      pendingValue.point.assign(fields[places[point]]);
      pendingValue.null = false;
      pendingValue.line = pendingLine;
      const std::string& text = fields[places[value]];
      const std::optional<double> read = numberOf(text);
      if (!read) {
        failAt(path, pendingLine,
               "the value " + quoted(text) + " of " + quoted(names[value]) + " is no number");
      }
      pendingValue.value = *read;
      return true;
    }
  }

  std::optional<std::int64_t> wholeField(Column column) {
    if (places[column] == kNone) return std::nullopt;
    const std::string& text = fields[places[column]];
    const std::optional<std::int64_t> whole = wholeOf(text);
    if (!whole) {
      failAt(path, pendingLine,
             "the " + quoted(names[column]) + " " + quoted(text) + " is no whole number");
    }
    return whole;
  }

  std::optional<std::uint64_t> numberField(Column column) {
    const std::optional<std::int64_t> whole = wholeField(column);
    if (!whole) return std::nullopt;
    if (*whole < 0) {
      failAt(path, pendingLine,
             "the " + quoted(names[column]) + " " + quoted(fields[places[column]]) + " is below 0");
    }
    return static_cast<std::uint64_t>(*whole);
  }

  std::optional<std::int64_t> timeField() {
    if (places[timeNs] != kNone) return wholeField(timeNs);
    if (places[timeText] == kNone) return std::nullopt;
    return timeOf(fields[places[timeText]], pendingLine);
  }

  // A "time": seconds since 1970 (a fraction allowed), else a UTC time as generate's --start.
  std::optional<std::int64_t> timeOf(const std::string& text, std::uint64_t line) {
    if (const std::optional<double> seconds = numberOf(text);
        seconds && std::isfinite(*seconds) && std::fabs(*seconds) < 9.2e9) {
      return static_cast<std::int64_t>(std::llround(*seconds * 1e9));
    }
    if (const Result<std::int64_t> time = parseUtcTime(text); time.ok()) return time.getValue();
    failAt(path, line,
           "the " + quoted(names[timeText]) + " " + quoted(text) +
               " is no time (seconds since 1970, or a UTC time such as "
               "2024-12-12T10:40:00.5Z)");
  }

  // JSON Lines: the next line that is no --stats record, read by the handler into pending;
  // pendingEnd at the end.
  void readJsonRow() {
    std::string_view line;
    for (;;) {
      do {
        if (!lines.next(line)) {
          pendingEnd = true;
          return;
        }
      } while (line.find_first_not_of(" \t") == std::string_view::npos);
      pendingLine = lines.lineNumber();
      pending.size = 0;
      parser.handler().start(pending, pendingLine);
      parser.reset();
      boost::json::error_code code;
      const std::size_t parsed = parser.write_some(false, line.data(), line.size(), code);
      if (!code.failed() && parsed < line.size() &&
          line.substr(parsed).find_first_not_of(" \t") != std::string_view::npos) {
        code = boost::json::error::extra_data;
      }
      if (code.failed()) {
        failAt(path, pendingLine, "no JSON object: " + code.message());
      }
      if (parser.handler().stats) continue;
      if (!parser.handler().fault.empty()) failAt(path, pendingLine, parser.handler().fault);
      pendingRow = Row{};
      pendingRow.number = jsonNumber(packet);
      pendingRow.plant = jsonWhole(plantNumber);
      if (parser.handler().found[timeNs]) {
        pendingRow.time = jsonWhole(timeNs);
      } else if (parser.handler().found[timeText]) {
        pendingRow.time = timeOf(parser.handler().fieldText[timeText], pendingLine);
      }
      if (!parser.handler().packetPerLine) valueOfLine();
      return;
    }
  }

  // A line of one value: its channel, point and value columns.
  void valueOfLine() {
    for (const Column required : {channel, point, value}) {
      if (!parser.handler().found[required]) {
        failAt(path, pendingLine,
               "no " + quoted(names[required]) + " (and no \"channels\" of a packet record)");
      }
    }
    RecordedValue& added = pending.add();
    added.channel = parser.handler().fieldText[channel];
    added.point = parser.handler().fieldText[point];
    added.line = pendingLine;
    added.null = parser.handler().kinds[value] == LineHandler::Kind::null;
    if (!added.null) {
      const std::string& text = parser.handler().fieldText[value];
      const std::optional<double> read =
          parser.handler().kinds[value] == LineHandler::Kind::number
              ? std::optional(numberFromText(text))
          : parser.handler().kinds[value] == LineHandler::Kind::string ? numberOf(text)
                                                                       : std::nullopt;
      if (!read) {
        failAt(path, pendingLine,
               "the " + quoted(names[value]) + " " + quoted(text) + " is no number");
      }
      added.value = *read;
    }
  }

  std::optional<std::int64_t> jsonWhole(Column column) {
    if (!parser.handler().found[column]) return std::nullopt;
    const std::string& text = parser.handler().fieldText[column];
    const std::optional<std::int64_t> whole = wholeOf(text);
    if (!whole) {
      failAt(path, pendingLine,
             "the " + quoted(names[column]) + " " + quoted(text) + " is no whole number");
    }
    return whole;
  }

  std::optional<std::uint64_t> jsonNumber(Column column) {
    const std::optional<std::int64_t> whole = jsonWhole(column);
    if (!whole) return std::nullopt;
    if (*whole < 0) {
      failAt(path, pendingLine,
             "the " + quoted(names[column]) + " " + quoted(parser.handler().fieldText[column]) +
                 " is below 0");
    }
    return static_cast<std::uint64_t>(*whole);
  }

  // The pending row, as the first row of the packet or the next of one begun, must say what the
  // first row said: a packet number, and else a time.
  void checkShape() {
    if (hasNumbers && !pendingRow.number) {
      failAt(path, pendingLine, "no " + quoted(names[packet]) + ", which the first row has");
    }
    if (!hasNumbers && hasTimes && !pendingRow.time) {
      failAt(path, pendingLine, "no time, which the first row has");
    }
  }

  static std::string pointKey(const RecordedValue& value) {
    std::string key = value.channel;
    key += '\0';
    key += value.point;
    return key;
  }

  // The packet being gathered holds row's point already. A packet of a few points is searched;
  // a larger one keeps its points' keys in seen.
  bool comesAgain(const RecordedPacket& packet, const RecordedValue& row) {
    constexpr std::size_t kSearched = 64;
    if (packet.size < kSearched) {
      for (std::size_t i = 0; i < packet.size; ++i) {
        const RecordedValue& earlier = packet.values[i];
        if (earlier.point == row.point && earlier.channel == row.channel) return true;
      }
      return false;
    }
    if (seen.empty()) {
      for (std::size_t i = 0; i < packet.size; ++i) seen.insert(pointKey(packet.values[i]));
    }
    return !seen.insert(pointKey(row)).second;
  }

  bool next(RecordedPacket& packet) {
    if (pendingEnd) return false;
    packet.size = 0;
    if (format == RecordingFormat::jsonl && parser.handler().packetPerLine) {
      checkShape();
      std::swap(packet, pending);
      copyRow(packet);
      readJsonRow();
      return true;
    }
    // Value rows: gathered while they share the packet's number, time and plant and no point
    // comes twice.
    checkShape();
    copyRow(packet);
    const Row first = pendingRow;
    seen.clear();
    for (;;) {
      RecordedValue& row = format == RecordingFormat::jsonl ? pending.values[0] : pendingValue;
      if (comesAgain(packet, row)) break;
      RecordedValue& added = packet.add();
      std::swap(added, row);
      if (format == RecordingFormat::jsonl) {
        readJsonRow();
      } else {
        pendingEnd = !readCsvRow();
      }
      if (pendingEnd) break;
      if (format == RecordingFormat::jsonl && parser.handler().packetPerLine) break;
      checkShape();
      if (pendingRow.number != first.number || pendingRow.plant != first.plant ||
          (!hasNumbers && pendingRow.time != first.time)) {
        break;
      }
    }
    return true;
  }

  void copyRow(RecordedPacket& packet) const {
    packet.number = pendingRow.number;
    packet.time = pendingRow.time;
    packet.plant = pendingRow.plant;
    packet.line = pendingLine;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::string path;
  const RecordingCheckOptions& options;
  std::array<std::string, kColumns> names;
  LineSource lines;
  RecordingFormat format = RecordingFormat::csv;
  bool hasNumbers = false;
  bool hasTimes = false;

  // CSV
  std::array<std::size_t, kColumns> places{};
  std::size_t headerFields = 0;
  std::vector<std::string> fields;
  std::size_t fieldCount = 0;
  bool inStats = false;
  RecordedValue pendingValue;

  // JSON Lines
  boost::json::basic_parser<LineHandler> parser;
  RecordedPacket pending;

  // The row read ahead: the first of the next packet.
  Row pendingRow;
  std::uint64_t pendingLine = 0;
  bool pendingEnd = false;
  std::unordered_set<std::string> seen;
};

RecordingReader::RecordingReader(const std::string& path, const RecordingCheckOptions& options)
    : impl(std::make_unique<Impl>(path, options)) {}
RecordingReader::~RecordingReader() = default;

bool RecordingReader::next(RecordedPacket& packet) { return impl->next(packet); }
RecordingFormat RecordingReader::getFormat() const { return impl->format; }
bool RecordingReader::hasNumbers() const { return impl->hasNumbers; }
bool RecordingReader::hasTimes() const { return impl->hasTimes; }

}  // namespace velquor
