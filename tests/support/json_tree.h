// Json: a read-only view of one value in a parsed JSON tree, with lenient reads. The module once
// read its configuration through it; it stays as the oracle of the streaming reader (see
// tree_reading.h) and as a reader of JSON output in tests.
//
// The configuration is read through these reads and relies on their leniency: a lookup of a key
// that is missing, or on a value that is not an object, gives a null value; the text of a
// non-string is empty; the number of a non-number is 0; the array items of a non-array are
// empty. Copies share one immutable tree, which lives as long as any copy.
//
// Parsing is standard JSON: no comments, no trailing commas, only space, tab, CR and LF around
// the root, no byte-order mark. A value that lies inside more than 200 nested arrays or objects
// (the root counted) fails the parse. Strings are byte strings: bytes that are not valid UTF-8
// are kept as they are. An object that holds a key twice keeps the later value. An integer keeps
// its exact value; any other number reads from its text as the C library's strtod reads it (the
// nearest double, infinity beyond the largest, zero below the smallest, each with the number's
// sign). Two rare forms fail the parse: an exponent beyond the 32-bit range and an escaped lone
// UTF-16 surrogate.
//
// No Boost type or exception leaves this adapter.
#ifndef VELQUOR_TESTS_SUPPORT_JSON_TREE_H_
#define VELQUOR_TESTS_SUPPORT_JSON_TREE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace boost::json {
class value;
}  // namespace boost::json

namespace velquor {

// A non-owning view of one value of a tree that a Json keeps alive: the same lenient reads, for
// walks over many values that would otherwise pay a shared reference count at every step. Valid
// only while a Json of the same tree lives; the null view refers to no tree.
class JsonView {
 public:
  JsonView() : node(nullptr) {}

  // The member key of an object; null for a missing key or a non-object.
  JsonView operator[](std::string_view key) const;
  // A number as a double (integers converted); 0 for a non-number.
  double numberValue() const;
  // The bytes of a string; empty for a non-string. Points into the tree.
  std::string_view stringView() const;
  // The number of entries of an array; 0 for a non-array.
  std::size_t arraySize() const;
  // Entry index of an array; index must be below arraySize().
  JsonView arrayItem(std::size_t index) const;

 private:
  friend class Json;
  explicit JsonView(const boost::json::value* node) : node(node) {}

  const boost::json::value* node;  // inside a tree some Json keeps alive, or null
};

class Json {
 public:
  // Deepest nesting of arrays and objects around a value that a parse accepts.
  static constexpr std::size_t kMaxNesting = 200;

  Json();  // the null value

  // Parses text. On success error is left empty; on failure it receives the parser's message
  // and the result is null.
  static Json parse(std::string_view text, std::string& error);

  bool isNull() const;
  bool isNumber() const;

  // The member key of an object; null for a missing key or a non-object.
  Json operator[](std::string_view key) const;

  // A number truncated toward zero and clamped to the 32-bit signed range; 0 for a non-number.
  std::int32_t intValue() const;
  // A number as a double (integers converted); 0 for a non-number.
  double numberValue() const;
  // A number as text, unclamped: an integer that fits 64 bits in its decimal digits, any other
  // number in the shortest form that reads back as the same double; empty for a non-number.
  std::string numberText() const;
  // The bytes of a string; empty for a non-string.
  std::string stringValue() const;
  // The entries of an array, in order; empty for a non-array.
  std::vector<Json> arrayItems() const;
  // This value as a view; valid while this Json (or another of its tree) lives.
  JsonView view() const { return JsonView(node); }

 private:
  struct Tree;
  Json(std::shared_ptr<const Tree> tree, const boost::json::value* node);

  std::shared_ptr<const Tree> tree;  // keeps node alive; null for a detached null value
  const boost::json::value* node;    // inside *tree, or null for the null value
};

}  // namespace velquor

#endif  // VELQUOR_TESTS_SUPPORT_JSON_TREE_H_
