#include "config/configuration_reader.h"

#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/configuration_keys.h"
#include "config/json_syntax.h"
#include "format/whole_number.h"

namespace velquor {

namespace {

// What an open container is to the model. Each role but ignored occurs at most once on the
// stack, since each is reachable only through the one above it, so the handler keeps a single
// record in progress per role.
enum class Role : std::uint8_t {
  ignored,
  root,
  plants,
  descriptions,
  description,
  channels,
  channel,
  points,
  point,
};

// What the value that starts now is for: the member of the object in hand whose key came last,
// or an entry of the array in hand.
using Target = ConfigurationValue;

enum class Shape : std::uint8_t { object, array, scalar };

struct Frame {
  Role role;
  Target member;  // objects only: set by each key, for the value that follows it
};

std::uint32_t offset(std::size_t size) { return static_cast<std::uint32_t>(size); }

// A point's type before its "Type" has been read as a string: the empty text.
constexpr std::uint32_t kEmptyType = std::numeric_limits<std::uint32_t>::max();
// How many of the first types are compared in turn rather than looked up by hash.
constexpr std::size_t kTypesScanned = 16;

// The event handler. Strings and keys that arrive in parts are gathered in one reused buffer;
// one that arrives whole is used where it lies in the parser's input.
class Handler {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  Handler(ConfigurationModel& model, std::size_t keptDescription, ConfigurationReader::Root root)
      : model(model), keptDescription(keptDescription), root(root) {
    model = ConfigurationModel();
    stack.reserve(kMaxNesting + 1);
  }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_object_begin(boost::json::error_code&) {
    valueStarts();
    stack.push_back({begin(target(), Shape::object), Target::none});
    return true;
  }
  bool on_object_end(std::size_t, boost::json::error_code&) {
    end();
    return true;
  }
  bool on_array_begin(boost::json::error_code&) {
    valueStarts();
    stack.push_back({begin(target(), Shape::array), Target::none});
    return true;
  }
  bool on_array_end(std::size_t, boost::json::error_code&) {
    end();
    return true;
  }

  bool on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    if (!gathering) {
      valueStarts();
      gathering = true;
      gathered.clear();
    }
    if (keepsText(target())) gathered.append(part.data(), part.size());
    return true;
  }
  bool on_string(boost::json::string_view last, std::size_t, boost::json::error_code&) {
    if (!gathering) valueStarts();
    const Target into = target();
    begin(into, Shape::scalar);
    if (keepsText(into)) {
      if (gathering) {
        gathered.append(last.data(), last.size());
        assignText(into, gathered);
      } else {
        assignText(into, std::string_view(last.data(), last.size()));
      }
    }
    gathering = false;
    return true;
  }

  bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    if (!gathering) {
      gathering = true;
      gathered.clear();
    }
    if (stack.back().role != Role::ignored) gathered.append(part.data(), part.size());
    return true;
  }
  bool on_key(boost::json::string_view last, std::size_t, boost::json::error_code&) {
    Frame& frame = stack.back();
    if (frame.role != Role::ignored) {
      if (gathering) {
        gathered.append(last.data(), last.size());
        frame.member = memberOf(frame.role, gathered);
      } else {
        frame.member = memberOf(frame.role, std::string_view(last.data(), last.size()));
      }
    }
    gathering = false;
    return true;
  }

  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t number, boost::json::string_view, boost::json::error_code&) {
    valueStarts();
    const Target into = target();
    begin(into, Shape::scalar);
    assignNumber(into, static_cast<double>(number), clampToInt32(number));
    if (into == Target::numberOfPlants) model.numberOfPlantsText = std::to_string(number);
    return true;
  }
  bool on_uint64(std::uint64_t number, boost::json::string_view, boost::json::error_code&) {
    valueStarts();
    const Target into = target();
    begin(into, Shape::scalar);
    // Only numbers above the int64 range arrive here.
    assignNumber(into, static_cast<double>(number), std::numeric_limits<std::int32_t>::max());
    if (into == Target::numberOfPlants) model.numberOfPlantsText = std::to_string(number);
    return true;
  }
  bool on_double(double number, boost::json::string_view, boost::json::error_code&) {
    valueStarts();
    const Target into = target();
    begin(into, Shape::scalar);
    assignNumber(into, number, truncateToInt32(number));
    if (into == Target::numberOfPlants) {
      char digits[32];
      const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
      model.numberOfPlantsText.assign(digits, end);
    }
    return true;
  }
  bool on_bool(bool, boost::json::error_code&) {
    scalar();
    return true;
  }
  bool on_null(boost::json::error_code&) {
    scalar();
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

  bool isTooDeep() const { return tooDeep; }

 private:
  // A value inside more than kMaxNesting containers fails the read, whatever it is; the
  // innermost container of a deeper nesting may itself be one level deeper if it stays empty.
  // The parse goes on, so that a syntax error later in the text is the one reported, as the
  // parser reports the first of its own errors.
  void valueStarts() {
    if (stack.size() > kMaxNesting) tooDeep = true;
  }

  void scalar() {
    valueStarts();
    begin(target(), Shape::scalar);
  }

  Target target() const {
    if (stack.empty()) {
      return root == ConfigurationReader::Root::configuration ? Target::root
                                                              : Target::descriptionEntry;
    }
    const Frame& frame = stack.back();
    switch (frame.role) {
      case Role::descriptions:
        return Target::descriptionEntry;
      case Role::channels:
        return Target::channelEntry;
      case Role::points:
        return Target::pointEntry;
      default:
        return frame.member;
    }
  }

  // The key's row in the table of the configuration's keys.
  static Target memberOf(Role role, std::string_view key) {
    switch (role) {
      case Role::root:
        return configurationMember(Target::root, key);
      case Role::plants:
        return configurationMember(Target::plants, key);
      case Role::description:
        return configurationMember(Target::descriptionEntry, key);
      case Role::channel:
        return configurationMember(Target::channelEntry, key);
      case Role::point:
        return configurationMember(Target::pointEntry, key);
      default:
        return Target::none;
    }
  }

  static bool keepsText(Target into) {
    return into == Target::descriptionName || into == Target::channelName ||
           into == Target::pointName || into == Target::pointType;
  }

  // A value starts for into. A member read again starts over (the later key counts), and one of
  // the wrong shape reads as empty or 0. Returns the role of the container when the value is one.
  Role begin(Target into, Shape shape) {
    switch (into) {
      case Target::none:
        return Role::ignored;
      case Target::root:
        return shape == Shape::object ? Role::root : Role::ignored;
      case Target::plants:
        model.numberOfPlants = 0;
        model.numberOfPlantsText.clear();
        clearDescriptions();
        return shape == Shape::object ? Role::plants : Role::ignored;
      case Target::numberOfPlants:
        model.numberOfPlants = 0;
        model.numberOfPlantsText.clear();
        return Role::ignored;
      case Target::descriptions:
        clearDescriptions();
        return shape == Shape::array ? Role::descriptions : Role::ignored;
      case Target::descriptionEntry: {
        const std::size_t index = model.descriptionCount++;
        if (keptDescription != ConfigurationReader::kEveryDescription && index != keptDescription) {
          return Role::ignored;
        }
        description = DescriptionRecord();
        description.index = index;
        description.firstChannel = offset(model.channels.size());
        descriptionFirstPoint = model.points.size();
        if (shape == Shape::object) return Role::description;
        endDescription();
        return Role::ignored;
      }
      case Target::descriptionName:
        description.name.clear();
        return Role::ignored;
      case Target::channels:
        model.channels.resize(description.firstChannel);
        model.channelNames.resize(description.firstChannel == 0 ? 0
                                                                : model.channels.back().nameEnd);
        model.points.truncate(descriptionFirstPoint);
        return shape == Shape::array ? Role::channels : Role::ignored;
      case Target::channelEntry:
        channelName.clear();
        channelFirstPoint = offset(model.points.size());
        if (shape == Shape::object) return Role::channel;
        endChannel();
        return Role::ignored;
      case Target::channelName:
        channelName.clear();
        return Role::ignored;
      case Target::points:
        model.points.truncate(channelFirstPoint);
        return shape == Shape::array ? Role::points : Role::ignored;
      case Target::pointEntry:
        pointNameBegin = model.points.names.size();
        pointType = kEmptyType;
        pointMin = 0.0;
        pointMax = 0.0;
        if (shape == Shape::object) return Role::point;
        endPoint();
        return Role::ignored;
      case Target::pointName:
        model.points.names.resize(pointNameBegin);
        return Role::ignored;
      case Target::pointType:
        pointType = kEmptyType;
        return Role::ignored;
      case Target::pointMin:
        pointMin = 0.0;
        return Role::ignored;
      case Target::pointMax:
        pointMax = 0.0;
        return Role::ignored;
    }
    return Role::ignored;
  }

  void assignText(Target into, std::string_view text) {
    switch (into) {
      case Target::descriptionName:
        description.name.assign(text);
        break;
      case Target::channelName:
        channelName.assign(text.substr(0, text.find('\0')));
        break;
      case Target::pointName:
        model.points.names.append(text);
        break;
      case Target::pointType:
        pointType = typeIndex(text);
        break;
      default:
        break;
    }
  }

  void assignNumber(Target into, double number, std::int32_t whole) {
    switch (into) {
      case Target::numberOfPlants:
        model.numberOfPlants = whole;
        break;
      case Target::pointMin:
        pointMin = number;
        break;
      case Target::pointMax:
        pointMax = number;
        break;
      default:
        break;
    }
  }

  void end() {
    const Role role = stack.back().role;
    stack.pop_back();
    switch (role) {
      case Role::description:
        endDescription();
        break;
      case Role::channel:
        endChannel();
        break;
      case Role::point:
        endPoint();
        break;
      default:
        break;
    }
  }

  void clearDescriptions() {
    model.descriptionCount = 0;
    model.descriptions.clear();
    model.channels.clear();
    model.channelNames.clear();
    model.points.truncate(0);
  }

  void endDescription() {
    description.endChannel = offset(model.channels.size());
    model.descriptions.push_back(std::move(description));
  }

  void endChannel() {
    ChannelRecord channel;
    channel.nameBegin = offset(model.channelNames.size());
    model.channelNames.append(channelName);
    channel.nameEnd = offset(model.channelNames.size());
    channel.firstPoint = channelFirstPoint;
    channel.endPoint = offset(model.points.size());
    model.channels.push_back(channel);
  }

  void endPoint() {
    PointTable& points = model.points;
    points.nameEnds.push_back(offset(points.names.size()));
    points.types.push_back(pointType == kEmptyType ? typeIndex(std::string_view()) : pointType);
    points.min.push_back(pointMin);
    points.max.push_back(pointMax);
  }

  // A plant uses a few types, mostly the eleven kinds: those are looked for in turn, the rest in
  // a table.
  std::uint32_t typeIndex(std::string_view type) {
    const std::size_t known = std::min(model.typeNames.size(), kTypesScanned);
    for (std::size_t t = 0; t < known; ++t) {
      if (model.typeNames[t] == type) return offset(t);
    }
    if (model.typeNames.size() < kTypesScanned) {
      model.typeNames.emplace_back(type);
      return offset(model.typeNames.size() - 1);
    }
    const auto [row, added] =
        typeIndices.try_emplace(std::string(type), offset(model.typeNames.size()));
    if (added) model.typeNames.emplace_back(type);
    return row->second;
  }

  bool tooDeep = false;  // a value lies inside more than kMaxNesting containers

  ConfigurationModel& model;  // the caller's, which outlives the reader
  const std::size_t keptDescription;
  const ConfigurationReader::Root root;
  std::vector<Frame> stack;  // the open containers, the root first

  bool gathering = false;  // between the first part of a string or key and its end
  std::string gathered;

  // The records in progress: at most one of each, see Role.
  DescriptionRecord description;
  std::size_t descriptionFirstPoint = 0;
  std::string channelName;
  std::uint32_t channelFirstPoint = 0;
  std::size_t pointNameBegin = 0;  // the point's name so far is the tail of the names buffer
  std::uint32_t pointType = kEmptyType;
  double pointMin = 0.0;
  double pointMax = 0.0;

  // The index of every type beyond the first kTypesScanned, by its text.
  std::unordered_map<std::string, std::uint32_t> typeIndices;
};

// The parser reads a number one way when at least 33 bytes (16 digits, a point, 16 digits) follow
// its first digit in the buffer in hand and another way otherwise, and the two may differ in the
// last bit of a double; a number cut by the end of a buffer is read the second way too. So that
// every number reads as it does in the whole text, a piece handed to the parser ends only after
// kCleanRun bytes none of which is a digit or a minus sign: no number starts within them or runs
// through them. The bytes after the last such run wait for the next piece, or for the end.
constexpr std::size_t kCleanRun = 33;
constexpr std::size_t kNoCut = std::numeric_limits<std::size_t>::max();

}  // namespace

class ConfigurationReader::Parser {
 public:
  Parser(ConfigurationModel& model, std::size_t keptDescription, Root root)
      : parser(configurationParseOptions(), model, keptDescription, root) {}

  // Parses every byte fed except a tail held back until it can end a piece (see kCleanRun).
  void feed(const char* data, std::size_t size) {
    if (ended || failed) return;
    if (const void* nul = size == 0 ? nullptr : std::memchr(data, '\0', size)) {
      size = static_cast<std::size_t>(static_cast<const char*>(nul) - data);
      ended = true;
    }
    std::size_t at = 0;
    if (!held.empty()) {
      const std::size_t cut = firstCut(data, size);
      if (cut == kNoCut) {
        held.append(data, size);
        return;
      }
      held.append(data, cut);
      parse(true, held.data(), held.size());
      held.clear();
      at = cut;
    }
    const std::size_t cut = lastCut(data + at, size - at);
    if (cut == kNoCut) {
      hold(data + at, size - at);
      return;
    }
    parse(true, data + at, cut);
    hold(data + at + cut, size - at - cut);
  }

  // last: the text's final bytes, parsed with what is held in one piece.
  bool finish(const char* last, std::size_t size) {
    if (!ended && !failed) {
      if (const void* nul = size == 0 ? nullptr : std::memchr(last, '\0', size)) {
        size = static_cast<std::size_t>(static_cast<const char*>(nul) - last);
      }
      if (held.empty()) {
        parse(false, last, size);
      } else {
        held.append(last, size);
        parse(false, held.data(), held.size());
      }
    } else {
      parse(false, held.data(), held.size());
    }
    held.clear();
    if (!failed && parser.handler().isTooDeep()) fail(boost::json::error::too_deep);
    return !failed;
  }

  const std::string& getError() const { return error; }

 private:
  void fail(const boost::json::error_code& code) {
    if (!code.failed()) return;
    failed = true;
    error = code.message();
    if (error.empty()) error = "JSON parse error";
  }

  static bool mayBeInNumber(char c) { return (c >= '0' && c <= '9') || c == '-'; }

  // The first position in data before which the bytes held and those of data make a clean run
  // long enough to end a piece there; kNoCut when there is none.
  std::size_t firstCut(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (heldCleanRun >= kCleanRun) return i;
      heldCleanRun = mayBeInNumber(data[i]) ? 0 : heldCleanRun + 1;
    }
    return heldCleanRun >= kCleanRun ? size : kNoCut;
  }

  // The end of the last clean run of kCleanRun bytes or more in data; kNoCut when there is none.
  static std::size_t lastCut(const char* data, std::size_t size) {
    std::size_t run = 0;
    std::size_t runEnd = 0;
    for (std::size_t i = size; i-- > 0;) {
      if (mayBeInNumber(data[i])) {
        run = 0;
        continue;
      }
      if (run == 0) runEnd = i + 1;
      if (++run == kCleanRun) return runEnd;
    }
    return kNoCut;
  }

  void hold(const char* data, std::size_t size) {
    held.assign(data, size);
    heldCleanRun = 0;
    while (heldCleanRun < size && !mayBeInNumber(data[size - 1 - heldCleanRun])) ++heldCleanRun;
  }

  void parse(bool more, const char* data, std::size_t size) {
    if (failed || (more && size == 0)) return;
    boost::json::error_code code;
    const std::size_t parsed = parser.write_some(more, data, size, code);
    // The parser stops short of the input only after a complete value, at text that follows it.
    if (!code.failed() && parsed < size) code = boost::json::error::extra_data;
    fail(code);
  }

  boost::json::basic_parser<Handler> parser;
  // The tail of the text fed so far that has not been parsed yet, and how many bytes at its end
  // cannot belong to a number.
  std::string held;
  std::size_t heldCleanRun = 0;
  bool ended = false;  // a NUL was fed
  bool failed = false;
  std::string error;  // set with failed
};

ConfigurationReader::ConfigurationReader(ConfigurationModel& model, std::size_t keptDescription,
                                         Root root)
    : parser(std::make_unique<Parser>(model, keptDescription, root)) {}

ConfigurationReader::~ConfigurationReader() = default;

void ConfigurationReader::feed(const char* data, std::size_t size) { parser->feed(data, size); }

bool ConfigurationReader::finish() { return parser->finish(nullptr, 0); }

bool ConfigurationReader::finish(std::string_view last) {
  return parser->finish(last.data(), last.size());
}

const std::string& ConfigurationReader::getError() const { return parser->getError(); }

bool readConfiguration(std::string_view text, ConfigurationModel& model,
                       std::size_t keptDescription, ConfigurationReader::Root root,
                       std::string* error) {
  ConfigurationReader reader(model, keptDescription, root);
  if (reader.finish(text)) return true;
  if (error != nullptr) *error = reader.getError();
  return false;
}

}  // namespace velquor
