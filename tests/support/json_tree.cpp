#include "support/json_tree.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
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

// A parse into a fresh arena. The result is only ever moved by construction, which keeps the
// arena: a value assigned to a value of another memory resource is copied node by node into that
// resource instead.
boost::json::value parseIntoArena(boost::json::string_view input, boost::json::error_code& code,
                                  std::size_t maxDepth) {
  return boost::json::parse(input, code,
                            boost::json::make_shared_resource<boost::json::monotonic_resource>(),
                            parseOptions(maxDepth));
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
