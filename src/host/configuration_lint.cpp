#include "velquor/configuration_lint.h"

#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "config/configuration_keys.h"
#include "config/json_syntax.h"
#include "format/draw_range.h"
#include "format/whole_number.h"
#include "format/wire_format.h"
#include "host/configuration_syntax.h"
#include "host/text.h"
#include "velquor/plant_description.h"

namespace velquor {

namespace {

using Value = ConfigurationValue;

// A key without its letter case and white space, for telling a near miss of a known key.
std::string foldedKey(std::string_view key) {
  std::string text;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isspace(byte) != 0) continue;
    text += static_cast<char>(std::tolower(byte));
  }
  return text;
}

// The JSON type of a value as a message names it.
std::string typeWords(JsonType type) {
  switch (type) {
    case JsonType::object:
      return "an object";
    case JsonType::array:
      return "an array";
    case JsonType::string:
      return "a string";
    case JsonType::number:
      return "a number";
  }
  return "a value";
}

// What a value the module reads is called in a message: its key in quotes, or its place.
std::string subjectOf(Value value) {
  switch (value) {
    case Value::root:
      return "the top level";
    case Value::descriptionEntry:
      return "the description";
    case Value::channelEntry:
      return "the channel";
    case Value::pointEntry:
      return "the point";
    default:
      break;
  }
  for (const ConfigurationKey& row : kConfigurationKeys) {
    if (row.value == value) return quoted(row.key);
  }
  return "the value";
}

// What the module makes of a container of the wrong JSON type.
const char* emptyReading(Value value) {
  switch (value) {
    case Value::root:
      return "the module finds no \"Plants\" in it and refuses every plant number";
    case Value::plants:
      return "the module finds no \"Number of plants\" in it and refuses every plant number";
    case Value::descriptions:
      return "the module finds no description in it";
    case Value::descriptionEntry:
    case Value::channels:
      return "the module finds no channel in it";
    case Value::channelEntry:
    case Value::points:
      return "the module finds no point in it";
    case Value::pointEntry:
      return "the module reads it as a point without name or type, drawn from 0 to 0";
    default:
      return "the module reads nothing in it";
  }
}

// One open array or object, innermost last. The pointer of a container the module reads is the
// first pointerLength bytes of the handler's pointer buffer; nothing else of a path is kept.
struct Frame {
  Value value = Value::none;  // none: a container the module never reads
  bool isObject = false;
  Value member = Value::none;    // objects: the member whose value comes next
  std::uint32_t seen = 0;        // objects: the members given so far, a bit per Value
  std::uint32_t nearMissed = 0;  // objects: the members a near miss of their key stood for
  std::size_t pointerLength = 0;
  std::size_t items = 0;  // arrays: the entries so far
};

constexpr std::uint32_t bitOf(Value value) { return 1u << static_cast<unsigned>(value); }

// The basic_parser handler: follows the role of every value among the module's reads and notes
// warnings. Each object the module reads (the root, "Plants", a description, a channel, a point)
// is open at most once at a time, so their reads are kept here, not per frame.
class LintHandler {
 public:
  // The module's reader's limits, so that the two refuse the same texts.
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  std::vector<ConfigurationWarning> warnings;

  LintHandler() { frames.reserve(kMaxNesting + 1); }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_object_begin(boost::json::error_code& code) { return open(true, code); }
  bool on_object_end(std::size_t, boost::json::error_code&) { return close(); }
  bool on_array_begin(boost::json::error_code& code) { return open(false, code); }
  bool on_array_end(std::size_t, boost::json::error_code&) { return close(); }

  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code& code) {
    if (!inScalar) {
      if (!beginValue(code)) return false;
      inScalar = true;
      text.clear();
    }
    if (current != Value::none) text.append(s.data(), s.size());
    return true;
  }

  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& code) {
    if (!inScalar) {
      if (!beginValue(code)) return false;
      text.clear();
    }
    inScalar = false;
    if (current == Value::none) return true;
    text.append(s.data(), s.size());
    if (configurationType(current) != JsonType::string) {
      wrongType("the string " + quoted(text), quoted(text));
      return true;
    }
    if (current == Value::pointType) {
      pointType = text;
      typeWrong = false;
      return true;
    }
    checkName(text);
    if (current == Value::pointName) notePointName(text);
    return true;
  }

  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (frames.back().value != Value::none) key.append(s.data(), s.size());
    return true;
  }

  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    Frame& object = frames.back();
    if (object.value == Value::none) {
      key.clear();
      return true;
    }
    key.append(s.data(), s.size());
    object.member = configurationMember(object.value, key);
    pointer.resize(object.pointerLength);
    pointer += '/';
    appendToken(key);
    if (object.member != Value::none) {
      if ((object.seen & bitOf(object.member)) != 0) {
        warn("the key " + quoted(key) +
             " is given again in this object; the module keeps this later value");
      }
      object.seen |= bitOf(object.member);
    } else {
      const std::string folded = foldedKey(key);
      for (const ConfigurationKey& row : kConfigurationKeys) {
        if (row.object != object.value || foldedKey(row.key) != folded) continue;
        warn("the key " + quoted(key) + " is not " + quoted(row.key) +
             " (keys compare exactly); the module ignores it");
        object.nearMissed |= bitOf(row.value);
      }
    }
    key.clear();
    return true;
  }

  bool on_number_part(boost::json::string_view s, boost::json::error_code& code) {
    if (!inScalar) {
      if (!beginValue(code)) return false;
      inScalar = true;
      text.clear();
    }
    if (current != Value::none) text.append(s.data(), s.size());
    return true;
  }

  bool on_int64(std::int64_t i, boost::json::string_view s, boost::json::error_code& code) {
    return onNumber(static_cast<double>(i), clampToInt32(i), true, s, code);
  }

  bool on_uint64(std::uint64_t u, boost::json::string_view s, boost::json::error_code& code) {
    return onNumber(static_cast<double>(u), clampToInt32(u), true, s, code);
  }

  bool on_double(double d, boost::json::string_view s, boost::json::error_code& code) {
    return onNumber(d, truncateToInt32(d), std::isfinite(d) && std::trunc(d) == d, s, code);
  }

  bool on_bool(bool b, boost::json::error_code& code) {
    if (!beginValue(code)) return false;
    if (current != Value::none) wrongType(b ? "true" : "false", b ? "true" : "false");
    return true;
  }

  bool on_null(boost::json::error_code& code) {
    if (!beginValue(code)) return false;
    if (current != Value::none) wrongType("null", "null");
    return true;
  }

  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  // Called as each value begins: counts it in its array, says what it is to the module (current)
  // and, for a value the module reads, makes pointer its pointer. Refuses a value nested deeper
  // than the module reads, as the module's reader does.
  bool beginValue(boost::json::error_code& code) {
    if (frames.size() > kMaxNesting) {
      code = boost::json::error::too_deep;
      return false;
    }
    if (frames.empty()) {
      current = Value::root;
      pointer.clear();
      return true;
    }
    Frame& parent = frames.back();
    if (parent.isObject) {
      // The key has put the member's pointer in place.
      current = parent.member;
      return true;
    }
    const std::size_t index = parent.items++;
    current = configurationEntry(parent.value);
    if (current == Value::none) return true;
    pointer.resize(parent.pointerLength);
    pointer += '/';
    pointer += std::to_string(index);
    if (current == Value::descriptionEntry) plant = static_cast<std::int32_t>(index) + 1;
    return true;
  }

  bool open(bool isObject, boost::json::error_code& code) {
    if (!beginValue(code)) return false;
    Frame frame;
    frame.isObject = isObject;
    if (current != Value::none) {
      const JsonType wanted = configurationType(current);
      if (wanted == (isObject ? JsonType::object : JsonType::array)) {
        frame.value = current;
        frame.pointerLength = pointer.size();
        beginRecord(current);
      } else {
        wrongType(isObject ? "an object" : "an array", isObject ? "an object" : "an array");
      }
    }
    frames.push_back(frame);
    return true;
  }

  bool close() {
    const Frame done = frames.back();
    frames.pop_back();
    if (done.value == Value::none) return true;
    pointer.resize(done.pointerLength);
    switch (done.value) {
      case Value::root:
        if ((done.seen & bitOf(Value::plants)) == 0 &&
            (done.nearMissed & bitOf(Value::plants)) == 0) {
          warnAt(0, "/Plants",
                 "the top level has no \"Plants\"; the module finds no \"Number of plants\" and "
                 "refuses every plant number");
        }
        break;
      case Value::plants:
        endPlants(done);
        break;
      case Value::descriptions:
        descriptionCount = done.items;
        break;
      case Value::pointEntry:
        endPoint(done);
        break;
      default:
        break;
    }
    return true;
  }

  // A record of the module's begins: its reads so far start over.
  void beginRecord(Value value) {
    switch (value) {
      case Value::plants:
        numberOfPlants = 0;
        numberOfPlantsText = "missing";
        descriptionCount.reset();
        break;
      case Value::channelEntry:
      case Value::points:  // a channel's "Points" given again starts its points over
        pointNames.clear();
        break;
      case Value::pointEntry:
        pointType.reset();
        typeWrong = false;
        min = max = 0.0;
        minPointer.clear();
        maxPointer.clear();
        break;
      default:
        break;
    }
  }

  // text: the number as the file writes it (the whole input is parsed in one piece, so a number
  // comes in parts only from on_number_part).
  bool onNumber(double value, std::int32_t whole, bool isWhole, boost::json::string_view s,
                boost::json::error_code& code) {
    if (!inScalar) {
      if (!beginValue(code)) return false;
      text.clear();
    }
    inScalar = false;
    if (current == Value::none) return true;
    text.append(s.data(), s.size());
    if (configurationType(current) != JsonType::number) {
      wrongType("the number " + text, text);
      return true;
    }
    setNumber(value, whole);
    if (current != Value::numberOfPlants) return true;
    numberOfPlantsText = text;
    if (!isWhole) {
      warn("\"Number of plants\" is " + text + ", not a whole number; the module reads it as " +
           std::to_string(whole));
    } else if (!isPlantNumberInRange(whole) || value != whole) {
      warn("\"Number of plants\" is " + text + ", outside 1 to 10; " +
           (value < 1 ? "the module refuses every plant number"
                      : "plant numbers above 10 cannot be asked for"));
    }
    return true;
  }

  void setNumber(double value, std::int32_t whole) {
    if (current == Value::pointMin) {
      min = value;
      minPointer = pointer;
    } else if (current == Value::pointMax) {
      max = value;
      maxPointer = pointer;
    } else if (current == Value::numberOfPlants) {
      numberOfPlants = whole;
    }
  }

  // The value in hand is not of the JSON type the module reads it as, which then reads it
  // leniently: what it is (what, for a message; said, for "Number of plants" as the file writes
  // it) and what the module makes of it.
  void wrongType(const std::string& what, const std::string& said) {
    const JsonType wanted = configurationType(current);
    if (current == Value::pointType) {
      pointType = std::string();  // the empty text, said here rather than as an unknown type
      typeWrong = true;
    }
    switch (wanted) {
      case JsonType::number:
        setNumber(0.0, 0);
        if (current == Value::numberOfPlants) numberOfPlantsText = said;
        warn(subjectOf(current) + " is " + what +
             ", which the module reads as 0; write it as a number");
        return;
      case JsonType::string:
        warn(subjectOf(current) + " is " + what +
             ", which the module reads as the empty text; write it as a string");
        return;
      case JsonType::object:
      case JsonType::array:
        warn(subjectOf(current) + " is " + what + ", not " + typeWords(wanted) + "; " +
             emptyReading(current));
        return;
    }
  }

  void appendToken(std::string_view token) {
    for (const char c : token) {
      if (c == '~') {
        pointer += "~0";
      } else if (c == '/') {
        pointer += "~1";
      } else {
        pointer += c;
      }
    }
  }

  // The plant the value at at belongs to: the description in hand inside "Descriptions", else 0.
  std::int32_t plantOf(std::string_view at) const {
    return at.rfind("/Plants/Descriptions/", 0) == 0 ? plant : 0;
  }

  void warnAt(std::int32_t plantNumber, std::string at, std::string message) {
    warnings.push_back({plantNumber, std::move(at), std::move(message)});
  }

  // A warning on the value in hand.
  void warn(std::string message) { warnAt(plantOf(pointer), pointer, std::move(message)); }

  void checkName(const std::string& name) {
    if (name.find('\0') != std::string::npos) {
      warn("the name " + quoted(name) + " holds a NUL byte; packets carry the name only up to it");
    }
    const bool control = std::any_of(name.begin(), name.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return (byte < 0x20 && byte != 0) || byte == 0x7F;
    });
    if (control) warn("the name " + quoted(name) + " holds control bytes");
    if (!isValidUtf8(name)) warn("the name " + quoted(name) + " is not valid UTF-8");
  }

  void notePointName(const std::string& name) {
    const std::string carried = name.substr(0, name.find('\0'));
    if (!pointNames.insert(carried).second) {
      warn("the point name " + quoted(carried) +
           " is repeated in this channel; a logger cannot tell the two apart by name");
    }
  }

  void endPoint(const Frame& point) {
    const std::string base = pointer;  // the point's own
    const std::int32_t plantNumber = plantOf(base);
    const std::pair<Value, const char*> bounds[] = {{Value::pointMin, "Min"},
                                                    {Value::pointMax, "Max"}};
    for (const auto& [value, key] : bounds) {
      if ((point.seen & bitOf(value)) != 0 || (point.nearMissed & bitOf(value)) != 0) continue;
      warnAt(plantNumber, base + "/" + key,
             std::string("the point has no \"") + key + "\"; the module reads it as 0");
    }
    const std::string type = pointType.value_or(std::string());
    if (!isKnownType(type) && !typeWrong) {
      warnAt(plantNumber, base + "/Type",
             "the type " + quoted(type) +
                 " is not one of the eleven types; it is emulated as a real (8-byte double)");
    }
    const std::string minAt = minPointer.empty() ? base + "/Min" : minPointer;
    const std::string maxAt = maxPointer.empty() ? base + "/Max" : maxPointer;
    if (valueWidth(type) != 4) {
      if (min > max) {
        const RealDrawRange range = realDrawRange(min, max);
        warnAt(plantNumber, minAt,
               "Min " + shortestDoubleInDigits(min) + " is above Max " +
                   shortestDoubleInDigits(max) + "; the module draws from " +
                   shortestDoubleInDigits(range.low) + " to " + shortestDoubleInDigits(range.high));
      }
      return;
    }
    const IntegerDrawRange range = integerDrawRange(min, max);
    if (truncateToInt32(min) > truncateToInt32(max)) {
      warnAt(plantNumber, minAt,
             "Min " + shortestDoubleInDigits(min) + " is above Max " + shortestDoubleInDigits(max) +
                 "; the module draws from " + std::to_string(range.low) + " to " +
                 std::to_string(range.high));
    }
    const auto passes = [](double bound) {
      return std::trunc(bound) < std::numeric_limits<std::int32_t>::min() ||
             std::trunc(bound) > std::numeric_limits<std::int32_t>::max();
    };
    const std::pair<const char*, double> values[] = {{"Min", min}, {"Max", max}};
    for (const auto& [name, bound] : values) {
      if (!passes(bound)) continue;
      warnAt(plantNumber, name[1] == 'i' ? minAt : maxAt,
             std::string(name) + " " + shortestDoubleInDigits(bound) + " of the integer type " +
                 quoted(type) + " passes the 32-bit range; the module clamps it to " +
                 std::to_string(truncateToInt32(bound)));
    }
  }

  void endPlants(const Frame& plants) {
    if ((plants.seen & bitOf(Value::numberOfPlants)) == 0 &&
        (plants.nearMissed & bitOf(Value::numberOfPlants)) == 0) {
      warnAt(0, pointer + "/Number of plants",
             "\"Plants\" has no \"Number of plants\"; the module reads it as 0 and refuses every "
             "plant number");
    }
    if (!descriptionCount.has_value()) return;
    const std::size_t count = *descriptionCount;
    const auto declared = static_cast<std::int64_t>(numberOfPlants);
    const auto given = static_cast<std::int64_t>(count);
    if (declared == given) return;
    std::string said = numberOfPlantsText;
    if (said != std::to_string(declared))
      said += ", which the module reads as " + std::to_string(declared);
    warnAt(0, pointer + "/Descriptions",
           "\"Descriptions\" has " + std::to_string(given) + (given == 1 ? " entry" : " entries") +
               " but \"Number of plants\" is " + said +
               (declared < given ? "; the module refuses the plants beyond that number"
                                 : "; the module refuses the plants that have no description"));
  }

  std::vector<Frame> frames;
  std::string pointer;          // of the value that began last, when the module reads it
  Value current = Value::none;  // what the value that began last is to the module
  bool inScalar = false;        // between a string's or number's first part and its end
  std::string key;              // the key being read, in parts
  std::string text;             // the string or number being read, in parts
  std::int32_t plant = 0;       // the description in hand, from 1

  // "Plants", while open: the number the module reads, as the file writes it, and the count of
  // descriptions once "Descriptions" has ended.
  std::int32_t numberOfPlants = 0;
  std::string numberOfPlantsText = "missing";
  std::optional<std::size_t> descriptionCount;
  // The channel in hand: its point names as packets carry them (up to the first NUL).
  std::set<std::string> pointNames;
  // The point in hand (members come in any order; for a key given twice the later value counts,
  // as for the module).
  std::optional<std::string> pointType;
  bool typeWrong = false;  // "Type" is no string, and a warning has said so
  double min = 0.0;
  double max = 0.0;
  std::string minPointer;
  std::string maxPointer;
};

}  // namespace

PointRange drawnRange(std::string_view type, double min, double max) {
  if (valueWidth(type) == 4) {
    const IntegerDrawRange range = integerDrawRange(min, max);
    return {static_cast<double>(range.low), static_cast<double>(range.high)};
  }
  const RealDrawRange range = realDrawRange(min, max);
  return {range.low, range.high};
}

PointRange drawnRange(const PointView& point) {
  return drawnRange(point.getType(), point.getMin(), point.getMax());
}

std::vector<ConfigurationWarning> lintConfiguration(std::string_view whole) {
  const std::string_view text = textBeforeNul(whole);
  boost::json::basic_parser<LintHandler> parser(configurationParseOptions());
  boost::json::error_code code;
  const std::size_t parsed = parser.write_some(false, text.data(), text.size(), code);
  if (!code.failed() && parsed < text.size()) code = boost::json::error::extra_data;
  if (code.failed()) throw syntaxError("not JSON: " + code.message(), whole, code.message());
  return std::move(parser.handler().warnings);
}

}  // namespace velquor
