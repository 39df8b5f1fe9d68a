/*
 * Turns the JSON text of a scenario into a Scenario checked against one plant's description, or
 * into a failure that holds a line for each refusal. Control can enter with the environment
 * variable, a file or a text, each going on to the next; the text passes a syntax check, then
 * Boost.JSON, and the tree then goes to a reader made for that one scenario. The reader's shared
 * state is a string of refusal lines: its methods add to it and mostly read on, so one pass
 * reports several mistakes, and only an empty string at the end lets the scenario through.
 */
#include "replay/scenario.h"

#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include "config/json_syntax.h"
#include "format/wire_format.h"
#include "host/regular_file.h"
#include "host/replaced_file.h"
#include "host/text.h"

namespace velquor {

namespace {

// Read in both directions: a scenario's name to its kind, and faultKindName's kind to its name.
// The refusal of an unknown kind lists the rows in this order. The count is written out, so a new
// row needs a higher one; a count above the number of rows would leave a row with an empty name,
// which the kind "" would then match.
constexpr std::array<std::pair<std::string_view, FaultKind>, 10> kKindNames{{
    {"burst", FaultKind::burst},
    {"stall", FaultKind::stall},
    {"jitter", FaultKind::jitter},
    {"value", FaultKind::value},
    {"out-of-range", FaultKind::outOfRange},
    {"stuck", FaultKind::stuck},
    {"spike", FaultKind::spike},
    {"duplicate", FaultKind::duplicate},
    {"all-channels", FaultKind::allChannels},
    {"malformed", FaultKind::malformed},
}};

constexpr std::array<std::pair<std::string_view, ShapeKind>, 6> kShapeNames{{
    {"constant", ShapeKind::constant},
    {"ramp", ShapeKind::ramp},
    {"sine", ShapeKind::sine},
    {"square", ShapeKind::square},
    {"step", ShapeKind::step},
    {"random-walk", ShapeKind::randomWalk},
}};

// The refusal in readFault spells these names out by hand, so a row changed here has to be changed
// there too.
constexpr std::array<std::pair<std::string_view, MalformedForm>, 6> kFormNames{{
    {"length-short", MalformedForm::lengthShort},
    {"length-long", MalformedForm::lengthLong},
    {"no-channel", MalformedForm::noChannel},
    {"empty-channel", MalformedForm::emptyChannel},
    {"unknown-point", MalformedForm::unknownPoint},
    {"cut", MalformedForm::cut},
}};

// ValueChoice::number has no row, since a JSON number selects it and not a name. The refusal in
// readFault repeats this list by hand.
constexpr std::array<std::pair<std::string_view, ValueChoice>, 8> kChoiceNames{{
    {"nan", ValueChoice::nan},
    {"inf", ValueChoice::inf},
    {"-inf", ValueChoice::negativeInf},
    {"-0", ValueChoice::negativeZero},
    {"min", ValueChoice::min},
    {"max", ValueChoice::max},
    {"int-min", ValueChoice::intMin},
    {"int-max", ValueChoice::intMax},
}};

// A JSON Pointer's reference token for key: "~" and "/" escaped.
std::string pointerToken(std::string_view key) {
  // One pass over the key escapes each character once: "a/b~c" gives "a~1b~0c". Replacing "/"
  // first and "~" afterwards over the whole string would escape the new "~" again and turn "a/b"
  // into "a~01b".
  std::string token;
  for (const char c : key) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return token;
}

// Decided by the width of the type alone: a type whose width is not kIntegerWidth counts as real
// in checkChoiceFits.
bool isIntegerType(std::string_view type) { return kindWidth(type) == kIntegerWidth; }

// Reads one scenario's tree, collecting a line for each refusal.
class ScenarioReader {
 public:
  // Keeps references to path and description, so both must outlive the reader. A reader serves one
  // read: its refusal lines are not reset for a second.
  ScenarioReader(const std::string& path, const PlantDescription& description, PacketOrigin origin)
      : path(path), description(description), origin(origin) {}

  // The root may hold its keys in any order and may leave each of them out: {} is a valid scenario
  // with seed 0 and no faults or shapes. A refused key does not end the loop, so the keys after it
  // are still checked; what has been read is then dropped as a whole.
  Result<Scenario> read(const boost::json::value& root) {
    Scenario scenario;
    const boost::json::object* object = root.if_object();
    if (object == nullptr) {
      refuse("", "is not an object");
    } else {
      for (const auto& entry : *object) {
        const std::string key(entry.key());
        const std::string pointer = "/" + pointerToken(key);
        if (key == "seed") {
          if (const auto seed = wholeNumber(entry.value(), pointer, 0)) scenario.seed = *seed;
        } else if (key == "faults") {
          readEntries(entry.value(), pointer, &ScenarioReader::readFault, scenario.faults);
        } else if (key == "shapes") {
          readEntries(entry.value(), pointer, &ScenarioReader::readShape, scenario.shapes);
        } else {
          refuse(pointer, "is no key of a scenario (seed, faults, shapes)");
        }
      }
    }
    if (!lines.empty()) return fail(std::move(lines));
    return scenario;
  }

 private:
  // The line end goes before each line but the first, so the text never ends in one. A line reads
  // "s.json: /faults/0/at: is not a number"; an empty pointer, which in JSON Pointer means the
  // whole document, is written as "the root".
  void refuse(const std::string& pointer, const std::string& reason) {
    if (!lines.empty()) lines += '\n';
    lines += path + ": " + (pointer.empty() ? std::string("the root") : pointer) + ": " + reason;
  }

  // A whole number of at least low, or nothing after a refusal.
  std::optional<std::uint64_t> wholeNumber(const boost::json::value& value,
                                           const std::string& pointer, std::uint64_t low) {
    // Boost.JSON holds a number as one of a signed integer, an unsigned integer or a double, so at
    // most one of the three tests below sets number. A negative or fractional number sets none and
    // is refused with the rest.
    std::optional<std::uint64_t> number;
    if (const auto* u = value.if_uint64()) number = *u;
    if (const auto* i = value.if_int64(); i != nullptr && *i >= 0) {
      number = static_cast<std::uint64_t>(*i);
    }
    // A whole number written with an exponent or a fraction part arrives as a double: 1e3 is taken
    // as 1000 and 2.0 as 2, while 1.5 fails the trunc test. The upper bound is 2^64, the first
    // double that does not fit; converting it or anything larger would be undefined behaviour, so
    // the test must come before the cast.
    if (const auto* d = value.if_double();
        d != nullptr && *d >= 0.0 && std::trunc(*d) == *d && *d < 18446744073709551616.0) {
      number = static_cast<std::uint64_t>(*d);
    }
    // The callers give a low of 0, for the seed, or 1, for packet numbers and counts, and the
    // reasons are worded for these two. So "at": 0 is read as 0 and then refused for lying below
    // 1.
    if (!number.has_value() || *number < low) {
      if (value.is_number()) {
        refuse(pointer, low == 1 ? "is not a packet number: a whole number of 1 or more"
                                 : "is not a whole number of 0 or more");
      } else {
        refuse(pointer, "is not a number");
      }
      return std::nullopt;
    }
    return number;
  }

  // Integers are converted as well, so 5 gives 5.0; beyond 2^53 an integer may be rounded to a
  // neighbouring double.
  std::optional<double> realNumber(const boost::json::value& value, const std::string& pointer) {
    if (!value.is_number()) {
      refuse(pointer, "is not a number");
      return std::nullopt;
    }
    return value.to_number<double>();
  }

  // A duration or a factor: 0 or more.
  std::optional<double> notNegative(const boost::json::value& value, const std::string& pointer,
                                    const char* what) {
    // Written as "not at least 0" and not as "below 0", so that a NaN would be refused too. Zero
    // passes; a caller that cannot take it, as for a period, tests for it itself.
    const auto number = realNumber(value, pointer);
    if (number.has_value() && !(*number >= 0.0)) {
      refuse(pointer, std::string("is negative: ") + what + " is 0 or more");
      return std::nullopt;
    }
    return number;
  }

  std::optional<std::string> text(const boost::json::value& value, const std::string& pointer) {
    const auto* string = value.if_string();
    if (string == nullptr) {
      refuse(pointer, "is not a string");
      return std::nullopt;
    }
    return std::string(string->data(), string->size());
  }

  // A scenario names a point without its channel, so all channels are searched and the first match
  // in the description's order counts. integer is set only when the answer is true.
  bool holdsPoint(std::string_view name, bool& integer) const {
    for (const ChannelView channel : description.getChannels()) {
      for (const PointView point : channel.getPoints()) {
        if (point.getName() == name) {
          integer = isIntegerType(point.getType());
          return true;
        }
      }
    }
    return false;
  }

  bool holdsChannel(std::string_view name) const {
    for (const ChannelView channel : description.getChannels()) {
      if (channel.getName() == name) return true;
    }
    return false;
  }

  // The array at pointer of faults or shapes: each entry, its pointer set, goes to readEntry
  // and is kept when that refuses nothing of it.
  template <typename Entry>
  void readEntries(const boost::json::value& value, const std::string& pointer,
                   bool (ScenarioReader::*readEntry)(const boost::json::value&, Entry&),
                   std::vector<Entry>& entries) {
    // An empty array is accepted and leaves entries empty.
    const boost::json::array* array = value.if_array();
    if (array == nullptr) {
      refuse(pointer, "is not an array");
      return;
    }
    // The pointer is set before the entry is read because the readers build the pointers of their
    // own refusals from it. It carries the index in the file: when entry 0 is refused, entry 1 is
    // still "/faults/1" although it comes first in the vector.
    for (std::size_t i = 0; i < array->size(); ++i) {
      Entry entry;
      entry.pointer = pointer + "/" + std::to_string(i);
      if ((this->*readEntry)((*array)[i], entry)) entries.push_back(std::move(entry));
    }
  }

  // An entry's object, with the kind it names, as written and as read.
  template <typename Kind>
  struct KindedObject {
    // Points into the parsed tree, so it is valid only as long as the tree; name is a copy.
    const boost::json::object* object;
    std::string name;
    Kind kind;
  };

  // The entry at pointer as an object that names its kind under kindKey, one of names (what
  // says what they are: a "kind of fault", a "shape"), or nothing after a refusal.
  template <typename Kind, std::size_t count>
  std::optional<KindedObject<Kind>> readKind(
      const boost::json::value& value, const std::string& pointer, std::string_view kindKey,
      const std::array<std::pair<std::string_view, Kind>, count>& names, std::string_view what) {
    // The kind is looked up before the other keys are walked, because it decides which of them are
    // allowed and a JSON object may list it last. Each step needs the one before it, so the first
    // refusal ends the reading of this entry.
    const boost::json::object* object = value.if_object();
    if (object == nullptr) {
      refuse(pointer, "is not an object");
      return std::nullopt;
    }
    const auto* kindValue = object->if_contains(kindKey);
    if (kindValue == nullptr) {
      refuse(pointer, "has no \"" + std::string(kindKey) + "\"");
      return std::nullopt;
    }
    const std::string at = pointer + "/" + std::string(kindKey);
    auto name = text(*kindValue, at);
    if (!name.has_value()) return std::nullopt;
    const auto* row = std::find_if(names.begin(), names.end(),
                                   [&](const auto& named) { return named.first == *name; });
    if (row == names.end()) {
      // Built from the table, so a new row shows up in this refusal by itself.
      std::string known;
      for (const auto& named : names) {
        known += (known.empty() ? "" : ", ") + std::string(named.first);
      }
      refuse(at, "'" + *name + "' is no " + std::string(what) + " (" + known + ")");
      return std::nullopt;
    }
    return KindedObject<Kind>{object, std::move(*name), row->second};
  }

  // False after a refusal.
  bool readShape(const boost::json::value& value, ScenarioShape& shape) {
    // The lines only grow while entries are read, so an unchanged length at the end means that
    // this shape added no refusal, whatever earlier entries left there.
    const std::size_t before = lines.size();
    const auto kinded = readKind(value, shape.pointer, "shape", kShapeNames, "shape");
    if (!kinded.has_value()) return false;
    const boost::json::object* const object = kinded->object;
    const std::string& kind = kinded->name;
    shape.kind = kinded->kind;
    // A rate of 0 is allowed and is also the field's default, so the field cannot tell whether the
    // key was given.
    bool sawRate = false;
    for (const auto& entry : *object) {
      const std::string key(entry.key());
      const std::string at = shape.pointer + "/" + pointerToken(key);
      const boost::json::value& item = entry.value();
      // Already read by readKind; without this branch it would be refused below as an unknown key.
      if (key == "shape") {
        continue;
      } else if (key == "point") {
        if (auto name = text(item, at)) {
          bool integer = false;
          if (!holdsPoint(*name, integer)) {
            refuse(at, "'" + *name + "' is no point of plant '" +
                           std::string(description.getName()) + "'");
          } else {
            shape.point = std::move(name);
          }
        }
      } else if (key == "channel") {
        if (auto name = text(item, at)) {
          if (!holdsChannel(*name)) {
            refuse(at, "'" + *name + "' is no channel of plant '" +
                           std::string(description.getName()) + "'");
          } else {
            shape.channel = std::move(name);
          }
        }
      } else if (key == "min") {
        shape.low = realNumber(item, at);
      } else if (key == "max") {
        shape.high = realNumber(item, at);
      } else if (key == "value" && shape.kind == ShapeKind::constant) {
        // From here on the kind is part of most conditions, so a key that belongs to another kind
        // falls through to the last branch: "rate" on a sine is refused as no key of a 'sine'
        // shape.
        shape.value = realNumber(item, at);
      } else if (key == "period" &&
                 (shape.kind == ShapeKind::ramp || shape.kind == ShapeKind::sine ||
                  shape.kind == ShapeKind::square)) {
        // notNegative has already refused a negative period, so the test for 0 adds a line only
        // for 0 itself, and -1 gets one line and not two.
        if (const auto seconds = notNegative(item, at, "a period")) {
          if (*seconds > 0.0) {
            shape.period = *seconds;
          } else {
            refuse(at, "is 0: a period is above 0 seconds");
          }
        }
      } else if (key == "rate" &&
                 (shape.kind == ShapeKind::ramp || shape.kind == ShapeKind::randomWalk)) {
        // Set before the value is read, so a refused rate still counts as given and is not
        // reported as missing as well.
        sawRate = true;
        if (const auto rate = notNegative(item, at, "a rate")) shape.rate = *rate;
      } else if (key == "at" && shape.kind == ShapeKind::step) {
        if (const auto seconds = notNegative(item, at, "a time")) shape.at = *seconds;
      } else {
        refuse(at, "is no key of a '" + kind + "' shape");
      }
    }
    // Asks the object and not shape.point or shape.channel: a name the plant does not have leaves
    // the field empty but has its own refusal, and a second line saying that no name was given
    // would mislead.
    if (!object->contains("point") && !object->contains("channel")) {
      refuse(shape.pointer, "names no \"point\" or \"channel\"");
    }
    if (shape.point.has_value() && shape.channel.has_value()) {
      refuse(shape.pointer, "gives both \"point\" and \"channel\"; a shape acts on one of them");
    }
    if ((shape.kind == ShapeKind::sine || shape.kind == ShapeKind::square) &&
        !object->contains("period")) {
      refuse(shape.pointer, "has no \"period\"");
    }
    // The two sides are equal when both keys are given (true and true) or neither is (false and
    // false), which are the two cases to refuse.
    if (shape.kind == ShapeKind::ramp && object->contains("period") == sawRate) {
      refuse(shape.pointer, "a 'ramp' gives one of \"period\" and \"rate\"");
    }
    if (shape.kind == ShapeKind::randomWalk && !sawRate) refuse(shape.pointer, "has no \"rate\"");
    // Compared only when the shape gives both; equal bounds pass. A shape with one of them takes
    // the other from the point's draw range, which is not known here.
    if (shape.low && shape.high && *shape.high < *shape.low) {
      refuse(shape.pointer + "/max", "is below \"min\"");
    }
    return lines.size() == before;
  }

  // False after a refusal.
  bool readFault(const boost::json::value& value, ScenarioFault& fault) {
    // Works as in readShape: the fault is filled while its keys are read, a refused key leaves its
    // field at the default, and readEntries drops the entry when the length has changed.
    const std::size_t before = lines.size();
    const auto kinded = readKind(value, fault.pointer, "kind", kKindNames, "kind of fault");
    if (!kinded.has_value()) return false;
    const boost::json::object* const object = kinded->object;
    const std::string& kind = kinded->name;
    fault.kind = kinded->kind;
    // Ends the reading at once, since no other key could make this fault possible over a capture;
    // its remaining keys are therefore not checked.
    if (fault.kind == FaultKind::allChannels && origin == PacketOrigin::capture) {
      refuse(fault.pointer + "/kind",
             "'all-channels' needs a plant to build a full packet from; the packets of a capture "
             "have none");
      return false;
    }

    // The defaults of these fields (1 packet, the choice number, the form lengthShort) are valid
    // values themselves, so flags record whether the keys were there.
    bool sawValue = false;
    bool sawForm = false;
    bool sawPackets = false;
    // Set only for an accepted choice given by name. A plain number leaves it empty, and
    // checkChoiceFits is then not called.
    std::optional<std::string> choiceText;
    std::string choicePointer;
    for (const auto& entry : *object) {
      const std::string key(entry.key());
      const std::string at = fault.pointer + "/" + pointerToken(key);
      const boost::json::value& item = entry.value();
      if (key == "kind") {
        continue;
      } else if (key == "at") {
        // The keys for when a fault acts are taken for each kind. The lowest value of 1 also keeps
        // "every" from being 0, which divides no packet number.
        fault.at = wholeNumber(item, at, 1);
      } else if (key == "every") {
        fault.every = wholeNumber(item, at, 1);
      } else if (key == "from") {
        fault.from = wholeNumber(item, at, 1);
      } else if (key == "until") {
        fault.until = wholeNumber(item, at, 1);
      } else if (key == "probability") {
        if (const auto p = realNumber(item, at)) {
          // Both ends are allowed. 1.5 is refused with "is 1.5: a probability lies between 0 and
          // 1".
          if (*p >= 0.0 && *p <= 1.0) {
            fault.probability = *p;
          } else {
            refuse(at, "is " + shortestDouble(*p) + ": a probability lies between 0 and 1");
          }
        }
      } else if (key == "point") {
        if (auto name = text(item, at)) {
          bool integer = false;
          if (!holdsPoint(*name, integer)) {
            refuse(at, "'" + *name + "' is no point of plant '" +
                           std::string(description.getName()) + "'");
          } else {
            fault.point = std::move(name);
          }
        }
      } else if (key == "channel") {
        if (auto name = text(item, at)) {
          if (!holdsChannel(*name)) {
            refuse(at, "'" + *name + "' is no channel of plant '" +
                           std::string(description.getName()) + "'");
          } else {
            fault.channel = std::move(name);
          }
        }
      } else if (key == "plant") {
        // Only compared with the description's name and not stored.
        if (const auto name = text(item, at); name.has_value() && *name != description.getName()) {
          refuse(at, "'" + *name + "' is not the plant prepared ('" +
                         std::string(description.getName()) + "')");
        }
      } else if (key == "packets" &&
                 (fault.kind == FaultKind::burst || fault.kind == FaultKind::stuck)) {
        sawPackets = true;
        if (const auto n = wholeNumber(item, at, 1)) fault.packets = *n;
      } else if (key == "seconds" && fault.kind == FaultKind::stall) {
        if (const auto s = notNegative(item, at, "a duration")) fault.seconds = *s;
      } else if ((key == "min" || key == "max") && fault.kind == FaultKind::jitter) {
        // The bounds are compared after the loop, because "max" may come before "min" in the
        // object.
        if (const auto s = notNegative(item, at, "a duration"))
          (key == "min" ? fault.min : fault.max) = *s;
      } else if (key == "factor" &&
                 (fault.kind == FaultKind::outOfRange || fault.kind == FaultKind::spike)) {
        if (const auto f = notNegative(item, at, "a factor")) fault.factor = *f;
      } else if (key == "value" && fault.kind == FaultKind::value) {
        // Set before the value is looked at, so a value that is refused is not reported as missing
        // too.
        sawValue = true;
        choicePointer = at;
        if (item.is_number()) {
          fault.choice = ValueChoice::number;
          fault.number = item.to_number<double>();
        } else if (auto choice = text(item, at)) {
          // Names match exactly, case included: "nan" is found and "NaN" is refused.
          const auto* c = std::find_if(kChoiceNames.begin(), kChoiceNames.end(),
                                       [&](const auto& named) { return named.first == *choice; });
          if (c == kChoiceNames.end()) {
            refuse(at, "'" + *choice +
                           "' is no value (a number, nan, inf, -inf, -0, min, max, int-min, "
                           "int-max)");
          } else {
            fault.choice = c->second;
            // Kept with its pointer for checkChoiceFits, which has to wait until the loop has seen
            // "point" and "channel".
            choiceText = std::move(choice);
          }
        }
      } else if (key == "form" && fault.kind == FaultKind::malformed) {
        sawForm = true;
        if (const auto form = text(item, at)) {
          const auto* f = std::find_if(kFormNames.begin(), kFormNames.end(),
                                       [&](const auto& named) { return named.first == *form; });
          if (f == kFormNames.end()) {
            refuse(at, "'" + *form +
                           "' is no malformed form (length-short, length-long, no-channel, "
                           "empty-channel, unknown-point, cut)");
          } else {
            fault.form = f->second;
          }
        }
      } else {
        refuse(at, "is no key of a '" + kind + "' fault");
      }
    }
    // The rules that join several keys come after the loop, when all keys have been seen in
    // whatever order the file has them.
    if (fault.point.has_value() && fault.channel.has_value()) {
      refuse(fault.pointer, "gives both \"point\" and \"channel\"; a fault acts on one of them");
    }
    if (fault.kind == FaultKind::allChannels && (fault.point || fault.channel)) {
      refuse(fault.pointer,
             "a full packet carries every channel and point: 'all-channels' takes "
             "no \"point\" or \"channel\"");
    }
    // Equal numbers pass and leave a range of one packet: from 5 until 5 is packet 5.
    if (fault.from && fault.until && *fault.until < *fault.from) {
      refuse(fault.pointer + "/until", "is before \"from\"");
    }
    // A bound left out counts as 0, unlike "from" and "until", which are compared only when both
    // are given. So "max": 2 alone means 0 to 2 seconds, while "min": 2 alone is refused, as the
    // maximum is then 0.
    if (fault.kind == FaultKind::jitter && fault.max < fault.min) {
      refuse(fault.pointer + "/max", "is below \"min\"");
    }
    if (fault.kind == FaultKind::value && !sawValue) refuse(fault.pointer, "has no \"value\"");
    if (fault.kind == FaultKind::malformed && !sawForm) refuse(fault.pointer, "has no \"form\"");
    // One line covers both keys. A "from" that was refused is empty here, so it gets this line
    // besides its own.
    if (fault.kind == FaultKind::stuck && (!fault.from.has_value() || !sawPackets)) {
      refuse(fault.pointer, "a 'stuck' fault needs \"from\" and \"packets\"");
    }
    if (fault.kind == FaultKind::burst && !sawPackets) refuse(fault.pointer, "has no \"packets\"");
    // The integer-only and real-only values against the points they reach.
    if (choiceText.has_value() && lines.size() == before)
      checkChoiceFits(fault, *choiceText, choicePointer);
    return lines.size() == before;
  }

  // Checks a named choice against each point the fault reaches: those of its channel, those with
  // its point name, or all points when it gives neither. On a plant with both integer and real
  // points, "int-max" without a "point" or "channel" is therefore refused. It runs only when the
  // fault has no other refusal, so the names it compares are known to be in the description.
  void checkChoiceFits(const ScenarioFault& fault, const std::string& choice,
                       const std::string& at) {
    const bool integerOnly =
        fault.choice == ValueChoice::intMin || fault.choice == ValueChoice::intMax;
    const bool realOnly = fault.choice == ValueChoice::nan || fault.choice == ValueChoice::inf ||
                          fault.choice == ValueChoice::negativeInf ||
                          fault.choice == ValueChoice::negativeZero;
    // "min" and "max" fit points of either type.
    if (!integerOnly && !realOnly) return;
    for (const ChannelView channel : description.getChannels()) {
      if (fault.channel.has_value() && channel.getName() != *fault.channel) continue;
      for (const PointView point : channel.getPoints()) {
        if (fault.point.has_value() && point.getName() != *fault.point) continue;
        const bool integer = isIntegerType(point.getType());
        if (integerOnly && !integer) {
          refuse(at, "'" + choice + "' is a value of integer points, and '" +
                         std::string(point.getName()) + "' is " + std::string(point.getType()));
          // The first point that does not fit ends the search, so a fault that reaches a hundred
          // such points still gets one line.
          return;
        }
        if (realOnly && integer) {
          refuse(at, "'" + choice + "' is a value of real points, and '" +
                         std::string(point.getName()) + "' is " + std::string(point.getType()));
          return;
        }
      }
    }
  }

  const std::string& path;
  const PlantDescription& description;
  const PacketOrigin origin;
  // The refusals so far. Nothing may shorten it while entries are read, since readShape and
  // readFault compare its length before and after; read moves it out at the end.
  std::string lines;
};

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run. A value without a row
// gives "?".
std::string_view shapeKindName(ShapeKind kind) {
  for (const auto& [name, value] : kShapeNames) {
    if (value == kind) return name;
  }
  return "?";
}

std::string_view faultKindName(FaultKind kind) {
  for (const auto& [name, value] : kKindNames) {
    if (value == kind) return name;
  }
  return "?";
}

// Returns values that own their strings, so neither text nor the parsed tree has to outlive the
// call.
Result<Scenario> readScenarioText(std::string_view text, const std::string& path,
                                  const PlantDescription& description, PacketOrigin origin) {
  const std::string_view json = textBeforeNul(text);
  // Runs before Boost.JSON because it can tell the line and column of a mistake; the parser's own
  // refusal below gives only a message.
  if (const auto fault = findSyntaxFault(json)) {
    return fail(path + ": not JSON at line " + std::to_string(fault->line) + ", column " +
                std::to_string(fault->column) + ": " + fault->reason);
  }
  boost::json::error_code code;
  // The form with an error code reports malformed input through code instead of throwing, so it
  // can be returned as a failure like the others.
  const boost::json::value root = boost::json::parse(
      boost::json::string_view(json.data(), json.size()), code, {}, configurationParseOptions());
  if (code) {
    return fail(path + ": not JSON: " + code.message());
  }
  return ScenarioReader(path, description, origin).read(root);
}

// The descriptor is closed by hand on each return after a successful opening, so a new return
// added in between has to close it as well.
Result<Scenario> readScenarioFile(const std::string& path, const PlantDescription& description,
                                  PacketOrigin origin) {
  const RegularFileOpening opening = openRegularFile(path);
  if (opening.fd < 0) {
    return fail(path + ": " + (opening.regular ? "cannot be read: " : "") + opening.reason);
  }
  std::string text;
  std::array<char, 65536> piece{};
  for (;;) {
    const ssize_t n = ::read(opening.fd, piece.data(), piece.size());
    // A read interrupted by a signal has transferred nothing, so repeating it loses no bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno before the reason is made from it.
      const int failure = errno;
      ::close(opening.fd);
      return fail(path + ": cannot be read: " + systemReason(failure));
    }
    if (n == 0) break;
    // Counted from the bytes as they arrive and tested before they are appended, so text never
    // grows past the limit, even when the file grows during the reading. A file of exactly 1048576
    // bytes passes and one byte more is refused.
    if (text.size() + static_cast<std::size_t>(n) > kMaxScenarioSize) {
      ::close(opening.fd);
      return fail(path + ": is larger than a scenario may be (" + std::to_string(kMaxScenarioSize) +
                  " bytes)");
    }
    text.append(piece.data(), static_cast<std::size_t>(n));
  }
  ::close(opening.fd);
  return readScenarioText(text, path, description, origin);
}

// Tells three cases apart: an unset variable is a success without a scenario, an empty one is a
// failure, and any other value is taken as a path. When the file's failure has two lines, A and B,
// the result is "VELQUOR_SCENARIO: A" and "VELQUOR_SCENARIO: B": the first gets its prefix in
// front of the text, the later ones behind each line end.
Result<std::optional<Scenario>> readScenarioSetting(const PlantDescription& description,
                                                    PacketOrigin origin) {
  const char* const value = std::getenv(kScenarioVariable);
  if (value == nullptr) return std::optional<Scenario>();
  if (*value == '\0') return fail(std::string(kScenarioVariable) + " is '': it names no file");
  // The path is made absolute before the reading, so the refusal lines name the file in full and
  // not relative to the working directory.
  Result<Scenario> scenario = readScenarioFile(absolutePath(value), description, origin);
  if (scenario.ok()) return std::optional<Scenario>(std::move(scenario.getValue()));
  // Each line names the variable.
  return fail(
      std::string(kScenarioVariable) + ": " +
      replaceAll(scenario.getFailure().text, "\n", std::string("\n") + kScenarioVariable + ": "));
}

}  // namespace velquor
