#include "velquor/configuration_lint.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "format/draw_range.h"
#include "format/whole_number.h"
#include "host/text.h"
#include "velquor/plant_description.h"

namespace velquor {

namespace {

// Where a value stands among the module's reads. Only these are looked at.
enum class Role {
  unread,
  root,            // the root object
  plants,          // "Plants"
  numberOfPlants,  // "Plants" -> "Number of plants"
  descriptions,    // "Plants" -> "Descriptions"
  description,     // one entry of "Descriptions"
  plantName,       // a description's "Name"
  channels,        // a description's "Channels"
  channel,         // one entry of "Channels"
  channelName,     // a channel's "Name"
  points,          // a channel's "Points"
  point,           // one entry of "Points"
  pointName,       // a point's "Name"
  pointType,       // a point's "Type"
  pointMin,        // a point's "Min"
  pointMax,        // a point's "Max"
};

struct Member {
  const char* key;
  Role role;
};

// The keys the module reads in each of its objects, and what their values are to it.
std::vector<Member> membersOf(Role object) {
  switch (object) {
    case Role::root:
      return {{"Plants", Role::plants}};
    case Role::plants:
      return {{"Number of plants", Role::numberOfPlants}, {"Descriptions", Role::descriptions}};
    case Role::description:
      return {{"Name", Role::plantName}, {"Channels", Role::channels}};
    case Role::channel:
      return {{"Name", Role::channelName}, {"Points", Role::points}};
    case Role::point:
      return {{"Name", Role::pointName},
              {"Type", Role::pointType},
              {"Min", Role::pointMin},
              {"Max", Role::pointMax}};
    default:
      return {};
  }
}

// The entries of the module's arrays.
Role itemOf(Role array) {
  switch (array) {
    case Role::descriptions:
      return Role::description;
    case Role::channels:
      return Role::channel;
    case Role::points:
      return Role::point;
    default:
      return Role::unread;
  }
}

bool isObjectRole(Role role) {
  return role == Role::root || role == Role::plants || role == Role::description ||
         role == Role::channel || role == Role::point;
}

bool isArrayRole(Role role) {
  return role == Role::descriptions || role == Role::channels || role == Role::points;
}

bool isNumberRole(Role role) {
  return role == Role::numberOfPlants || role == Role::pointMin || role == Role::pointMax;
}

bool isNameRole(Role role) {
  return role == Role::plantName || role == Role::channelName || role == Role::pointName;
}

// A key without its letter case and white space, for telling a near miss of a known key.
std::string folded(std::string_view key) {
  std::string text;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isspace(byte) != 0) continue;
    text += static_cast<char>(std::tolower(byte));
  }
  return text;
}

std::string pointerToken(std::string_view token) {
  std::string escaped;
  for (const char c : token) {
    if (c == '~') {
      escaped += "~0";
    } else if (c == '/') {
      escaped += "~1";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The shortest text that reads back as the same double; whole numbers of up to 16 digits without
// an exponent, as a configuration file would write them.
std::string number(double value) {
  char text[64];
  const bool whole = std::trunc(value) == value && std::fabs(value) < 1e16;
  const auto [end, error] =
      whole ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
            : std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("nan");
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = code << 6 | (next & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// One open array or object, innermost last.
struct Frame {
  Role role = Role::unread;
  bool isObject = false;
  std::string pointer;         // of the container itself
  std::string key;             // objects: the key of the member whose value comes next
  std::size_t items = 0;       // arrays: the entries so far
  std::set<std::string> keys;  // objects the module reads: the keys so far

  // A point's reads, kept until the point's object ends (members come in any order; for a key
  // given twice the later value counts, as for the module).
  std::string type;
  bool typeSeen = false;
  double min = 0.0;
  double max = 0.0;
  std::string minPointer;
  std::string maxPointer;
  // A channel's point names as packets carry them (up to the first NUL), for repeats.
  std::set<std::string> pointNames;
  // "Plants": the number the module reads and the count of descriptions.
  std::int32_t numberOfPlants = 0;
  std::string numberOfPlantsText = "missing";  // as the file writes it
  std::optional<std::size_t> descriptions;
};

// The basic_parser handler: follows the path and the role of every value and notes warnings.
class LintHandler {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  std::vector<ConfigurationWarning> warnings;

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_array_begin(boost::json::error_code&) {
    const Role role = beginValue();
    openFrame(isArrayRole(role) ? role : Role::unread, false);
    return true;
  }

  bool on_array_end(std::size_t, boost::json::error_code&) {
    const Frame done = std::move(frames.back());
    frames.pop_back();
    if (done.role == Role::descriptions && !frames.empty() && frames.back().role == Role::plants) {
      frames.back().descriptions = done.items;
    }
    return true;
  }

  bool on_object_begin(boost::json::error_code&) {
    const Role role = beginValue();
    openFrame(isObjectRole(role) ? role : Role::unread, true);
    return true;
  }

  bool on_object_end(std::size_t, boost::json::error_code&) {
    Frame done = std::move(frames.back());
    frames.pop_back();
    if (done.role == Role::point) endPoint(done);
    if (done.role == Role::plants) endPlants(done);
    return true;
  }

  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    text.append(s.data(), s.size());
    return true;
  }

  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    text.append(s.data(), s.size());
    const std::string value = std::exchange(text, std::string());
    const Role role = beginValue();
    const std::string pointer = valuePointer();
    if (isNumberRole(role)) {
      warn(pointer, keyOfValue() + " is the string " + quoted(value) +
                        ", which the module reads as 0; write it as a number");
      setNumber(role, 0.0, 0, pointer);
      if (role == Role::numberOfPlants) frames.back().numberOfPlantsText = quoted(value);
    }
    if (isNameRole(role)) checkName(pointer, value);
    if (role == Role::pointName) notePointName(pointer, value);
    if (role == Role::pointType) {
      frames.back().type = value;
      frames.back().typeSeen = true;
    }
    return true;
  }

  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    text.append(s.data(), s.size());
    return true;
  }

  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    text.append(s.data(), s.size());
    Frame& object = frames.back();
    object.key = std::exchange(text, std::string());
    if (object.role == Role::unread) return true;
    const std::string pointer = object.pointer + "/" + pointerToken(object.key);
    const std::vector<Member> members = membersOf(object.role);
    const bool known = std::any_of(members.begin(), members.end(),
                                   [&](const Member& m) { return object.key == m.key; });
    if (known) {
      if (!object.keys.insert(object.key).second) {
        warn(pointer, "the key " + quoted(object.key) +
                          " is given again in this object; the module keeps this later value");
      }
      return true;
    }
    const std::string key = folded(object.key);
    for (const Member& member : members) {
      if (folded(member.key) == key) {
        warn(pointer, "the key " + quoted(object.key) + " is not " + quoted(member.key) +
                          " (keys compare exactly); the module ignores it");
      }
    }
    return true;
  }

  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }

  bool on_int64(std::int64_t i, boost::json::string_view s, boost::json::error_code&) {
    return onNumber(static_cast<double>(i), clampToInt32(i), s);
  }

  bool on_uint64(std::uint64_t u, boost::json::string_view s, boost::json::error_code&) {
    return onNumber(static_cast<double>(u), clampToInt32(u), s);
  }

  bool on_double(double d, boost::json::string_view s, boost::json::error_code&) {
    return onNumber(d, truncateToInt32(d), s);
  }

  bool on_bool(bool, boost::json::error_code&) {
    beginValue();
    return true;
  }

  bool on_null(boost::json::error_code&) {
    beginValue();
    return true;
  }

  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  void openFrame(Role role, bool isObject) {
    Frame frame;
    frame.role = role;
    frame.isObject = isObject;
    frame.pointer = valuePointer();
    frames.push_back(std::move(frame));
  }

  // text: the number as the file writes it (the whole input is parsed in one piece, so a number
  // never comes in parts).
  bool onNumber(double value, std::int32_t integer, boost::json::string_view text) {
    const Role role = beginValue();
    setNumber(role, value, integer, valuePointer());
    if (role == Role::numberOfPlants) {
      frames.back().numberOfPlantsText.assign(text.data(), text.size());
    }
    return true;
  }

  // A number where the module reads one: as a double for Min and Max, as the module's intValue
  // for "Number of plants".
  void setNumber(Role role, double value, std::int32_t integer, const std::string& pointer) {
    if (role == Role::pointMin) {
      frames.back().min = value;
      frames.back().minPointer = pointer;
    } else if (role == Role::pointMax) {
      frames.back().max = value;
      frames.back().maxPointer = pointer;
    } else if (role == Role::numberOfPlants) {
      frames.back().numberOfPlants = integer;
    }
  }

  // Called as each value begins: counts it in its array and says what it is to the module. The
  // value's pointer is then valuePointer() until the next value begins.
  Role beginValue() {
    if (frames.empty()) {
      current = "";
      return Role::root;
    }
    Frame& parent = frames.back();
    if (!parent.isObject) {
      current = parent.pointer + "/" + std::to_string(parent.items);
      if (parent.role == Role::descriptions) plant = static_cast<std::int32_t>(parent.items) + 1;
      ++parent.items;
      return itemOf(parent.role);
    }
    current = parent.pointer + "/" + pointerToken(parent.key);
    for (const Member& member : membersOf(parent.role)) {
      if (parent.key == member.key) return member.role;
    }
    return Role::unread;
  }

  const std::string& valuePointer() const { return current; }

  std::string keyOfValue() const { return quoted(frames.back().key); }

  // The plant the values inside the description in hand belong to; 0 outside "Descriptions".
  std::int32_t plantOfPointer(const std::string& pointer) const {
    return pointer.rfind("/Plants/Descriptions/", 0) == 0 ? plant : 0;
  }

  void warn(const std::string& pointer, std::string message) {
    warnings.push_back({plantOfPointer(pointer), pointer, std::move(message)});
  }

  void checkName(const std::string& pointer, const std::string& name) {
    if (name.find('\0') != std::string::npos) {
      warn(pointer,
           "the name " + quoted(name) + " holds a NUL byte; packets carry the name only up to it");
    }
    const bool control = std::any_of(name.begin(), name.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return (byte < 0x20 && byte != 0) || byte == 0x7F;
    });
    if (control) warn(pointer, "the name " + quoted(name) + " holds control bytes");
    if (!isValidUtf8(name)) warn(pointer, "the name " + quoted(name) + " is not valid UTF-8");
  }

  // A point's "Name", whose channel is two frames out (the point, then "Points").
  void notePointName(const std::string& pointer, const std::string& name) {
    if (frames.size() < 3 || frames[frames.size() - 3].role != Role::channel) return;
    const std::string carried = name.substr(0, name.find('\0'));
    if (!frames[frames.size() - 3].pointNames.insert(carried).second) {
      warn(pointer, "the point name " + quoted(carried) +
                        " is repeated in this channel; a logger cannot tell the two apart by "
                        "name");
    }
  }

  void endPoint(const Frame& point) {
    const std::string type = point.typeSeen ? point.type : std::string();
    if (!isKnownType(type)) {
      warn(point.pointer + "/Type",
           "the type " + quoted(type) +
               " is not one of the eleven types; it is emulated as a real (8-byte double)");
    }
    const std::string minPointer =
        point.minPointer.empty() ? point.pointer + "/Min" : point.minPointer;
    const std::string maxPointer =
        point.maxPointer.empty() ? point.pointer + "/Max" : point.maxPointer;
    if (valueWidth(type) != 4) {
      if (point.min > point.max) {
        const RealDrawRange range = realDrawRange(point.min, point.max);
        warn(minPointer, "Min " + number(point.min) + " is above Max " + number(point.max) +
                             "; the module draws from " + number(range.low) + " to " +
                             number(range.high));
      }
      return;
    }
    const IntegerDrawRange range = integerDrawRange(point.min, point.max);
    if (truncateToInt32(point.min) > truncateToInt32(point.max)) {
      warn(minPointer, "Min " + number(point.min) + " is above Max " + number(point.max) +
                           "; the module draws from " + std::to_string(range.low) + " to " +
                           std::to_string(range.high));
    }
    const auto passes = [](double bound) {
      return std::trunc(bound) < std::numeric_limits<std::int32_t>::min() ||
             std::trunc(bound) > std::numeric_limits<std::int32_t>::max();
    };
    const std::pair<const char*, double> bounds[] = {{"Min", point.min}, {"Max", point.max}};
    for (const auto& [name, bound] : bounds) {
      if (!passes(bound)) continue;
      warn(name[1] == 'i' ? minPointer : maxPointer,
           std::string(name) + " " + number(bound) + " of the integer type " + quoted(type) +
               " passes the 32-bit range; the module clamps it to " +
               std::to_string(truncateToInt32(bound)));
    }
  }

  void endPlants(const Frame& plants) {
    if (!plants.descriptions.has_value()) return;
    const std::size_t count = *plants.descriptions;
    const auto declared = static_cast<std::int64_t>(plants.numberOfPlants);
    const auto given = static_cast<std::int64_t>(count);
    if (declared == given) return;
    const std::string pointer = plants.pointer + "/Descriptions";
    std::string number = plants.numberOfPlantsText;
    if (number != std::to_string(declared)) {
      number += ", which the module reads as " + std::to_string(declared);
    }
    warnings.push_back(
        {0, pointer,
         "\"Descriptions\" has " + std::to_string(given) + (given == 1 ? " entry" : " entries") +
             " but \"Number of plants\" is " + number +
             (declared < given ? "; the module refuses the plants beyond that number"
                               : "; the module refuses the plants that have no description")});
  }

  std::vector<Frame> frames;
  std::string text;     // the string or key being read, in parts
  std::string current;  // pointer of the value that began last
  std::int32_t plant = 0;
};

}  // namespace

PointRange drawnRange(const PointDescription& point) {
  if (valueWidth(point.type) == 4) {
    const IntegerDrawRange range = integerDrawRange(point.min, point.max);
    return {static_cast<double>(range.low), static_cast<double>(range.high)};
  }
  const RealDrawRange range = realDrawRange(point.min, point.max);
  return {range.low, range.high};
}

std::vector<ConfigurationWarning> lintConfiguration(std::string_view text) {
  boost::json::parse_options options;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = true;  // names are byte strings; the lint says which are no UTF-8
  // The nesting the module refuses is its preparation's verdict to give; the lint only follows.
  options.max_depth = std::numeric_limits<std::size_t>::max();
  boost::json::basic_parser<LintHandler> parser(options);
  boost::json::error_code code;
  parser.write_some(false, text.data(), text.size(), code);
  if (code) throw ConfigurationError("not JSON: " + code.message());
  return std::move(parser.handler().warnings);
}

}  // namespace velquor
