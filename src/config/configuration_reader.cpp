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
#include <system_error>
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

// Whether a number's text, which the parser has accepted, is at least 1 in magnitude: its first
// significant digit stands at or before the units place once the exponent has moved it. Only
// asked of a number that is beyond the range of a double, above or below, so 1 decides which.
bool magnitudeAtLeastOne(std::string_view text) {
  const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  const std::size_t exponentMark = std::min(text.find_first_of("eE", start), text.size());
  const std::string_view digits = text.substr(start, exponentMark - start);
  const std::size_t point = std::min(digits.find('.'), digits.size());
  const std::size_t first = digits.find_first_not_of("0.");
  if (first == std::string_view::npos) return false;  // zero
  // The place of the first significant digit: 1 for the units place, 0 for the first place
  // after the point, -1 for the next, and so on; the digit stands for [10^(place-1), 10^place).
  const std::int64_t place = first < point ? static_cast<std::int64_t>(point - first)
                                           : -static_cast<std::int64_t>(first - point - 1);
  // The exponent, saturated at a bound beyond any place a text can reach.
  constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
  std::size_t at = exponentMark + 1;
  const bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  std::int64_t exponent = 0;
  for (; at < text.size() && exponent < kSaturated; ++at)
    exponent = exponent * 10 + (text[at] - '0');
  return place + (negative ? -exponent : exponent) >= 1;
}

// The common case of numberFromText(): a text whose digits, without the point, make a whole
// number M of at most 2^53 and whose decimal exponent E (the exponent less the digits after the
// point) is within 22 of zero. M and 10^|E| are then doubles exactly, and one multiplication or
// division rounds their product or quotient to the nearest double. False for any other text.
bool exactlyFromDigits(std::string_view text, double& number) {
  constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t at = 0;
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  // Sixteen digits and a point at most, or fewer with an exponent: a longer text, such as the 17
  // digits a program writes to keep every bit of a double, goes to the general conversion at once.
  if (text.size() - at > 17) return false;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int decimals = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.') {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (++digits > 16) return false;
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
    if (point) ++decimals;
  }
  int exponent = -decimals;
  if (at < text.size()) {  // an exponent: e or E, a sign, digits
    ++at;
    const bool below = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    int written = 0;
    for (int count = 0; at < text.size(); ++at, ++count) {
      if (count == 3) return false;
      written = written * 10 + (text[at] - '0');
    }
    exponent += below ? -written : written;
  }
  if (mantissa > kExactLimit || exponent > 22 || exponent < -22) return false;
  const auto whole = static_cast<double>(mantissa);
  const double magnitude = exponent >= 0 ? whole * kPowers[exponent] : whole / kPowers[-exponent];
  number = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace

// std::from_chars rounds correctly but reports both ends of its range alike and leaves the value
// alone there, so the ends are decided here.
double numberFromText(std::string_view text) {
  double number = 0.0;
  if (exactlyFromDigits(text, number)) return number;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  if (result.ec != std::errc::result_out_of_range) return number;
  const double magnitude =
      magnitudeAtLeastOne(text) ? std::numeric_limits<double>::infinity() : 0.0;
  return !text.empty() && text[0] == '-' ? -magnitude : magnitude;
}

namespace {

// One column of the model's channel or point table while it is read. It grows in blocks that
// never move, each an eighth of what the column holds so far (kFirstBlock elements at least):
// growing copies nothing and leaves less than an eighth unused, where a vector that doubles may
// leave half of its capacity unused and holds its old and new storage at once. moveInto() then
// copies it once into storage of exactly its size, releasing each block as soon as it is copied,
// so that the model a plant takes over has no unused capacity either.
template <class T>
class Column {
 public:
  static constexpr std::size_t kFirstBlock = 4096 / sizeof(T);

  Column() = default;
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;

  std::size_t size() const { return count; }

  void push_back(T value) {
    if (cursor == limit) addBlock(1);
    *cursor++ = value;
    ++count;
  }

  void append(const T* data, std::size_t size) {
    while (size > 0) {
      if (cursor == limit) addBlock(size);
      const std::size_t part = std::min(size, static_cast<std::size_t>(limit - cursor));
      std::copy_n(data, part, cursor);
      cursor += part;
      count += part;
      data += part;
      size -= part;
    }
  }

  // Element index, which must be below size().
  T get(std::size_t index) const {
    std::size_t block = blocks.size() - 1;
    while (blocks[block].first > index) --block;
    return blocks[block].data[index - blocks[block].first];
  }

  // Keeps the first newSize elements, which must not be more than size().
  void truncate(std::size_t newSize) {
    while (!blocks.empty() && blocks.back().first >= newSize && blocks.back().first > 0) {
      blocks.pop_back();
    }
    count = newSize;
    if (blocks.empty()) {
      cursor = limit = nullptr;
      return;
    }
    Block& last = blocks.back();
    cursor = last.data.get() + (newSize - last.first);
    limit = last.data.get() + last.capacity;
  }

  // Appends every element to into, which should be empty, then empties the column.
  template <class Into>
  void moveInto(Into& into) {
    into.reserve(into.size() + count);
    for (Block& block : blocks) {
      const std::size_t used = std::min(block.capacity, count - block.first);
      into.insert(into.end(), block.data.get(), block.data.get() + used);
      block.data.reset();
    }
    blocks.clear();
    count = 0;
    cursor = limit = nullptr;
  }

 private:
  struct Block {
    std::unique_ptr<T[]> data;
    std::size_t first;  // the column's index of data[0]
    std::size_t capacity;
  };

  // A new last block with room for at least wanted elements. The unused end of the previous last
  // block stays unused (only append() leaves one, and only a part shorter than what it needs).
  void addBlock(std::size_t wanted) {
    if (!blocks.empty()) {
      Block& last = blocks.back();
      last.capacity = static_cast<std::size_t>(cursor - last.data.get());
    }
    const std::size_t capacity = std::max({kFirstBlock, count / 8, wanted});
    blocks.push_back({std::make_unique_for_overwrite<T[]>(capacity), count, capacity});
    cursor = blocks.back().data.get();
    limit = cursor + capacity;
  }

  std::vector<Block> blocks;  // in order; each but the last is full up to its capacity
  std::size_t count = 0;
  T* cursor = nullptr;  // the next free element of the last block
  T* limit = nullptr;   // the end of the last block
};

// The point table while it is read: the columns of PointTable, the same invariants.
struct PointColumns {
  Column<double> min;
  Column<double> max;
  Column<std::uint32_t> nameEnds;
  Column<std::uint32_t> types;
  Column<char> names;

  std::size_t size() const { return min.size(); }
  void truncate(std::size_t count) {
    names.truncate(count == 0 ? 0 : nameEnds.get(count - 1));
    min.truncate(count);
    max.truncate(count);
    nameEnds.truncate(count);
    types.truncate(count);
  }
  // Moves every point into table, which should be empty.
  void moveInto(PointTable& table) {
    names.moveInto(table.names);
    min.moveInto(table.min);
    max.moveInto(table.max);
    nameEnds.moveInto(table.nameEnds);
    types.moveInto(table.types);
  }
};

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

  // A number's text may arrive in parts when it spans two pieces; it is gathered only for a
  // member whose value the model keeps. Integers read exactly from the parser's value; any other
  // number reads from its text (numberFromText), since the parser's own reading of it depends
  // on where the pieces end.
  bool on_number_part(boost::json::string_view part, boost::json::error_code&) {
    if (keepsNumber(target())) numberText.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t number, boost::json::string_view, boost::json::error_code&) {
    numberText.clear();
    valueStarts();
    const Target into = target();
    begin(into, Shape::scalar);
    assignNumber(into, static_cast<double>(number), clampToInt32(number));
    if (into == Target::numberOfPlants) model.numberOfPlantsText = std::to_string(number);
    return true;
  }
  bool on_uint64(std::uint64_t number, boost::json::string_view, boost::json::error_code&) {
    numberText.clear();
    valueStarts();
    const Target into = target();
    begin(into, Shape::scalar);
    // Only numbers above the int64 range arrive here.
    assignNumber(into, static_cast<double>(number), std::numeric_limits<std::int32_t>::max());
    if (into == Target::numberOfPlants) model.numberOfPlantsText = std::to_string(number);
    return true;
  }
  bool on_double(double, boost::json::string_view last, boost::json::error_code&) {
    valueStarts();
    const Target into = target();
    begin(into, Shape::scalar);
    if (keepsNumber(into)) {
      double number = 0.0;
      if (numberText.empty()) {
        number = numberFromText(std::string_view(last.data(), last.size()));
      } else {
        numberText.append(last.data(), last.size());
        number = numberFromText(numberText);
        numberText.clear();
      }
      assignNumber(into, number, truncateToInt32(number));
      if (into == Target::numberOfPlants) {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        model.numberOfPlantsText.assign(digits, end);
      }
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

  // After the last piece: the channels and points read go into the model.
  void complete() {
    channelNames.moveInto(model.channelNames);
    channels.moveInto(model.channels);
    points.moveInto(model.points);
  }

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

  static bool keepsNumber(Target into) {
    return into == Target::numberOfPlants || into == Target::pointMin || into == Target::pointMax;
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
        description.firstChannel = offset(channels.size());
        descriptionFirstPoint = points.size();
        if (shape == Shape::object) return Role::description;
        endDescription();
        return Role::ignored;
      }
      case Target::descriptionName:
        description.name.clear();
        return Role::ignored;
      case Target::channels:
        channels.truncate(description.firstChannel);
        channelNames.truncate(
            description.firstChannel == 0 ? 0 : channels.get(description.firstChannel - 1).nameEnd);
        points.truncate(descriptionFirstPoint);
        return shape == Shape::array ? Role::channels : Role::ignored;
      case Target::channelEntry:
        channelName.clear();
        channelFirstPoint = offset(points.size());
        if (shape == Shape::object) return Role::channel;
        endChannel();
        return Role::ignored;
      case Target::channelName:
        channelName.clear();
        return Role::ignored;
      case Target::points:
        points.truncate(channelFirstPoint);
        return shape == Shape::array ? Role::points : Role::ignored;
      case Target::pointEntry:
        pointNameBegin = points.names.size();
        pointType = kEmptyType;
        pointMin = 0.0;
        pointMax = 0.0;
        if (shape == Shape::object) return Role::point;
        endPoint();
        return Role::ignored;
      case Target::pointName:
        points.names.truncate(pointNameBegin);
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
        points.names.append(text.data(), text.size());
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
    channels.truncate(0);
    channelNames.truncate(0);
    points.truncate(0);
  }

  void endDescription() {
    description.endChannel = offset(channels.size());
    model.descriptions.push_back(std::move(description));
  }

  void endChannel() {
    ChannelRecord channel;
    channel.nameBegin = offset(channelNames.size());
    channelNames.append(channelName.data(), channelName.size());
    channel.nameEnd = offset(channelNames.size());
    channel.firstPoint = channelFirstPoint;
    channel.endPoint = offset(points.size());
    channels.push_back(channel);
  }

  void endPoint() {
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
  std::string numberText;  // the parts so far of a number that spans pieces, when it is kept

  // The model's channels and points while they are read; complete() moves them into the model.
  Column<ChannelRecord> channels;
  Column<char> channelNames;
  PointColumns points;

  // The records in progress: at most one of each, see Role.
  DescriptionRecord description;
  std::size_t descriptionFirstPoint = 0;
  std::string channelName;
  std::uint32_t channelFirstPoint = 0;
  std::size_t pointNameBegin = 0;  // the point's name so far is the tail of points.names
  std::uint32_t pointType = kEmptyType;
  double pointMin = 0.0;
  double pointMax = 0.0;

  // The index of every type beyond the first kTypesScanned, by its text.
  std::unordered_map<std::string, std::uint32_t> typeIndices;
};

}  // namespace

class ConfigurationReader::Parser {
 public:
  Parser(ConfigurationModel& model, std::size_t keptDescription, Root root)
      : parser(configurationParseOptions(), model, keptDescription, root) {}

  // Every piece goes to the parser as it comes: the handler gathers what spans two pieces.
  void feed(const char* data, std::size_t size) {
    if (ended || failed) return;
    parse(true, data, untilNul(data, size));
  }

  // last: the text's final bytes.
  bool finish(const char* last, std::size_t size) {
    if (ended || failed) size = 0;
    parse(false, last, untilNul(last, size));
    if (!failed && parser.handler().isTooDeep()) fail(boost::json::error::too_deep);
    parser.handler().complete();
    return !failed;
  }

  const std::string& getError() const { return error; }

 private:
  // The bytes of data before its first NUL, if any; a NUL ends the text.
  std::size_t untilNul(const char* data, std::size_t size) {
    if (size == 0) return 0;
    const void* nul = std::memchr(data, '\0', size);
    if (nul == nullptr) return size;
    ended = true;
    return static_cast<std::size_t>(static_cast<const char*>(nul) - data);
  }

  void fail(const boost::json::error_code& code) {
    if (!code.failed()) return;
    failed = true;
    error = code.message();
    if (error.empty()) error = "JSON parse error";
  }

  void parse(bool more, const char* data, std::size_t size) {
    if (failed || (more && size == 0)) return;
    static constexpr char kNothing[1] = {};
    if (size == 0) data = kNothing;
    boost::json::error_code code;
    const std::size_t parsed = parser.write_some(more, data, size, code);
    // The parser stops short of the input only after a complete value, at text that follows it.
    if (!code.failed() && parsed < size) code = boost::json::error::extra_data;
    fail(code);
  }

  boost::json::basic_parser<Handler> parser;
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
