#include "support/json_tree.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_stack.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace velquor {

// The parsed root and the arena that holds every node of it. The arena makes the tree one or a
// few large blocks instead of one allocation per node, which both parses faster and keeps the
// tree compact; the tree is immutable, so nothing is ever freed before the whole.
struct Json::Tree {
  explicit Tree(boost::json::value&& parsed) : root(std::move(parsed)) {}
  boost::json::value root;
};

namespace {

boost::json::parse_options parseOptions(std::size_t maxDepth) {
  boost::json::parse_options options;
  options.max_depth = maxDepth;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = true;  // texts are byte strings
  return options;
}

// Boost's max_depth bounds the number of nested containers, while our rule bounds the depth of
// any value: kMaxNesting + 1 nested containers are fine as long as the innermost ones are
// empty. True when no container at that innermost level holds a value.
bool innermostContainersEmpty(const boost::json::value& value, std::size_t level) {
  if (value.is_array()) {
    const auto& array = value.get_array();
    if (level == Json::kMaxNesting + 1) return array.empty();
    for (const auto& item : array) {
      if (!innermostContainersEmpty(item, level + 1)) return false;
    }
  } else if (value.is_object()) {
    const auto& object = value.get_object();
    if (level == Json::kMaxNesting + 1) return object.empty();
    for (const auto& member : object) {
      if (!innermostContainersEmpty(member.value(), level + 1)) return false;
    }
  }
  return true;
}

// The value a number's text stands for, as the C library's strtod reads it. std::from_chars
// rounds correctly but reports a number beyond either end of a double's range without a value;
// there strtod itself says whether it is infinity or zero. (Tests run in the "C" locale, whose
// decimal point is JSON's.)
double numberFromText(std::string_view text) {
  double number = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  if (result.ec == std::errc::result_out_of_range)
    number = std::strtod(std::string(text).c_str(), nullptr);
  return number;
}

// The tree builder the JSON library's own parser uses, except that a number that is no integer
// takes its value from its text: the parser's reading of it is not always the nearest double.
class TreeBuilder {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack stack;

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code&) { return true; }
  bool on_object_end(std::size_t size, boost::json::error_code&) {
    stack.push_object(size);
    return true;
  }
  bool on_array_begin(boost::json::error_code&) { return true; }
  bool on_array_end(std::size_t size, boost::json::error_code&) {
    stack.push_array(size);
    return true;
  }
  bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    stack.push_chars(part);
    return true;
  }
  bool on_key(boost::json::string_view last, std::size_t, boost::json::error_code&) {
    stack.push_key(last);
    return true;
  }
  bool on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    stack.push_chars(part);
    return true;
  }
  bool on_string(boost::json::string_view last, std::size_t, boost::json::error_code&) {
    stack.push_string(last);
    return true;
  }
  // The whole text is one buffer, so a number arrives in one part; a text cut short ends in a
  // part that no value follows.
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t number, boost::json::string_view, boost::json::error_code&) {
    stack.push_int64(number);
    return true;
  }
  bool on_uint64(std::uint64_t number, boost::json::string_view, boost::json::error_code&) {
    stack.push_uint64(number);
    return true;
  }
  bool on_double(double, boost::json::string_view text, boost::json::error_code&) {
    stack.push_double(numberFromText(std::string_view(text.data(), text.size())));
    return true;
  }
  bool on_bool(bool value, boost::json::error_code&) {
    stack.push_bool(value);
    return true;
  }
  bool on_null(boost::json::error_code&) {
    stack.push_null();
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

// A parse into a fresh arena. The result is only ever moved by construction, which keeps the
// arena: a value assigned to a value of another memory resource is copied node by node into that
// resource instead.
boost::json::value parseIntoArena(boost::json::string_view input, boost::json::error_code& code,
                                  std::size_t maxDepth) {
  boost::json::basic_parser<TreeBuilder> parser(parseOptions(maxDepth));
  parser.handler().stack.reset(
      boost::json::make_shared_resource<boost::json::monotonic_resource>());
  const std::size_t parsed = parser.write_some(false, input.data(), input.size(), code);
  if (!code && parsed < input.size()) code = boost::json::error::extra_data;
  if (code) return boost::json::value();
  return parser.handler().stack.release();
}

double numberOf(const boost::json::value* node) {
  if (node == nullptr) return 0.0;
  if (const auto* i = node->if_int64()) return static_cast<double>(*i);
  if (const auto* u = node->if_uint64()) return static_cast<double>(*u);
  if (const auto* d = node->if_double()) return *d;
  return 0.0;
}

}  // namespace

Json::Json() : node(nullptr) {}

Json::Json(std::shared_ptr<const Tree> tree, const boost::json::value* node)
    : tree(std::move(tree)), node(node) {}

Json Json::parse(std::string_view text, std::string& error) {
  const boost::json::string_view input(text.data(), text.size());
  boost::json::error_code code;
  std::shared_ptr<const Tree> parsed;
  boost::json::value root = parseIntoArena(input, code, kMaxNesting);
  if (!code) {
    parsed = std::make_shared<const Tree>(std::move(root));
  } else if (code == boost::json::error::too_deep) {
    // Rare: only texts nested beyond the limit pay for a second parse and a walk.
    code.clear();
    boost::json::value deeper = parseIntoArena(input, code, kMaxNesting + 1);
    if (!code && !innermostContainersEmpty(deeper, 1)) code = boost::json::error::too_deep;
    if (!code) parsed = std::make_shared<const Tree>(std::move(deeper));
  }
  if (code) {
    error = code.message();
    if (error.empty()) error = "JSON parse error";
    return Json();
  }
  error.clear();
  const boost::json::value* node = &parsed->root;
  return Json(std::move(parsed), node);
}

bool Json::isNull() const { return node == nullptr || node->is_null(); }
bool Json::isNumber() const { return node != nullptr && node->is_number(); }

Json Json::operator[](std::string_view key) const {
  if (node == nullptr || !node->is_object()) return Json();
  const boost::json::value* member =
      node->get_object().if_contains(boost::json::string_view(key.data(), key.size()));
  if (member == nullptr) return Json();
  return Json(tree, member);
}

std::int32_t Json::intValue() const {
  constexpr auto kLow = std::numeric_limits<std::int32_t>::min();
  constexpr auto kHigh = std::numeric_limits<std::int32_t>::max();
  if (node == nullptr) return 0;
  if (const auto* i = node->if_int64()) {
    return *i < kLow ? kLow : *i > kHigh ? kHigh : static_cast<std::int32_t>(*i);
  }
  if (const auto* u = node->if_uint64()) {
    return *u > static_cast<std::uint64_t>(kHigh) ? kHigh : static_cast<std::int32_t>(*u);
  }
  if (const auto* d = node->if_double()) {
    const double truncated = std::trunc(*d);
    if (std::isnan(truncated)) return 0;
    if (truncated <= static_cast<double>(kLow)) return kLow;
    if (truncated >= static_cast<double>(kHigh)) return kHigh;
    return static_cast<std::int32_t>(truncated);
  }
  return 0;
}

double Json::numberValue() const { return numberOf(node); }

std::string Json::numberText() const {
  if (node == nullptr) return std::string();
  if (const auto* i = node->if_int64()) return std::to_string(*i);
  if (const auto* u = node->if_uint64()) return std::to_string(*u);
  if (const auto* d = node->if_double()) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, *d).ptr;
    return std::string(digits, end);
  }
  return std::string();
}

std::string Json::stringValue() const {
  if (node == nullptr || !node->is_string()) return std::string();
  const auto& text = node->get_string();
  return std::string(text.data(), text.size());
}

std::vector<Json> Json::arrayItems() const {
  std::vector<Json> items;
  if (node == nullptr || !node->is_array()) return items;
  const auto& array = node->get_array();
  items.reserve(array.size());
  for (const auto& item : array) items.push_back(Json(tree, &item));
  return items;
}

JsonView JsonView::operator[](std::string_view key) const {
  if (node == nullptr || !node->is_object()) return JsonView();
  return JsonView(node->get_object().if_contains(boost::json::string_view(key.data(), key.size())));
}

double JsonView::numberValue() const { return numberOf(node); }

std::string_view JsonView::stringView() const {
  if (node == nullptr || !node->is_string()) return std::string_view();
  const auto& text = node->get_string();
  return std::string_view(text.data(), text.size());
}

std::size_t JsonView::arraySize() const {
  return node != nullptr && node->is_array() ? node->get_array().size() : 0;
}

JsonView JsonView::arrayItem(std::size_t index) const {
  return JsonView(&node->get_array()[index]);
}

}  // namespace velquor
