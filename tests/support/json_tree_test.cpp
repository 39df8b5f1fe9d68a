/*
 * Checks the JSON tree two ways: a table of texts exercises parsing and the lenient reads, and a
 * separate test checks that values remain readable once their source is gone. For a row that
 * parses, the keys are followed from the root, one read turns the value reached into text, and
 * that text is compared with the row's expectation. A row that must fail stops earlier, after
 * checks for an error message and a null root. The table is filled during static initialisation,
 * partly by a helper that builds deeply nested texts.
 */
#include "support/json_tree.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace velquor {
namespace {

using namespace std::string_literals;

// Which lenient read a row applies to the value it looks up.
enum class Read { isNull, intValue, numberValue, stringValue, itemCount };

// Rows fill this aggregate by position, so moving a field here means reordering the values in the
// rows as well.
struct JsonCase {
  const char* label;
  std::string text;
  bool parses;
  // Keys are std::string so that they can hold a NUL: "a\0b"s keeps all three bytes, where a plain
  // literal would be cut to "a", the very key another row expects not to match. An empty path
  // reads the root itself.
  std::vector<std::string> path;  // member keys looked up from the root, in turn
  Read read;
  std::string expected;  // the read's result as text
};

// Turns each kind of read into text, so that one expected string per row serves them all.
std::string render(const Json& value, Read read) {
  std::ostringstream out;
  switch (read) {
    case Read::isNull:
      // The answer "not null" is enough for the nesting rows to show that a root was built,
      // without walking down 200 levels.
      out << (value.isNull() ? "null" : "not null");
      break;
    case Read::intValue:
      // The rows expect truncation first and clamping at the ends: 2.9 gives 2, -0.9 gives 0,
      // 2147483648 gives 2147483647, and -1e400 gives -2147483648.
      out << value.intValue();
      break;
    case Read::numberValue:
      // Seventeen significant digits tell any two doubles apart; the stream's default of six would
      // print 18446744073709551615 as 1.84467e+19 and hide a wrong neighbour. The format still
      // drops trailing zeros, so 10.0 is expected as "10".
      out << std::setprecision(17) << value.numberValue();
      break;
    case Read::stringValue:
      // Streaming a std::string writes its full length, so an embedded NUL reaches the comparison
      // instead of ending the text.
      out << value.stringValue();
      break;
    case Read::itemCount:
      // An empty array and a value that is no array both count as 0 here, so a row expecting "0"
      // does not tell the two apart.
      out << value.arrayItems().size();
      break;
  }
  return out.str();
}

// depth containers around inner: open is "[" or "{\"a\":", close the matching bracket.
std::string nested(const std::string& open, const std::string& close, int depth,
                   const std::string& inner) {
  std::string text;
  // Depth 2 with "[", "]" and "1" gives "[[1]]"; depth 0 would give inner alone. A container
  // passed as inner adds its own level on top of depth.
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// These strings must stay above the table: within one source file, globals are constructed in
// order of definition, and the rows use them while being built. With "1" inside, depth 200 is the
// deepest text that may parse. With "[]" inside, depth 200 makes 201 arrays and still parses,
// because the innermost holds no value and itself sits inside only 200.
const std::string kArr = "[";
const std::string kArrEnd = "]";
// Ends in a colon, so the inner text must be a value: an empty one would produce {"a":}, which is
// not JSON. The object rows therefore pass "{}" where an array row can pass nothing.
const std::string kObj = "{\"a\":";
const std::string kObjEnd = "}";

// Rows that fail to parse have no path or read; the root must be null then.
const JsonCase kCases[] = {
    // Lookups: missing members and non-objects give null, and lookups chain.
    {"member present", R"({"v": 1})", true, {"v"}, Read::isNull, "not null"},
    {"missing member", R"({"w": 1})", true, {"v"}, Read::isNull, "null"},
    {"lookup in an array", R"([{"v": 1}])", true, {"v"}, Read::isNull, "null"},
    {"lookup in a string", R"("v")", true, {"v"}, Read::isNull, "null"},
    {"lookup in a number", "5", true, {"v"}, Read::isNull, "null"},
    {"lookup in null", "null", true, {"v"}, Read::isNull, "null"},
    {"chained through a missing member",
     "{}",
     true,
     {"Plants", "Number of plants"},
     Read::intValue,
     "0"},
    {"chained items through a missing member",
     "{}",
     true,
     {"Plants", "Descriptions"},
     Read::itemCount,
     "0"},
    {"keys are case-sensitive", R"({"Plants": 1})", true, {"plants"}, Read::isNull, "null"},
    {"key with invalid UTF-8", "{\"\xff\": 7}", true, {"\xff"}, Read::intValue, "7"},
    {"key with an escaped NUL", R"({"a\u0000b": 7})", true, {"a\0b"s}, Read::intValue, "7"},
    {"key prefix before a NUL does not match",
     R"({"a\u0000b": 7})",
     true,
     {"a"},
     Read::isNull,
     "null"},

    // Texts: a non-string is empty; strings are byte strings.
    {"text of a string", R"({"v": "abc"})", true, {"v"}, Read::stringValue, "abc"},
    {"text of a number", R"({"v": 5})", true, {"v"}, Read::stringValue, ""},
    {"text of true", R"({"v": true})", true, {"v"}, Read::stringValue, ""},
    {"text of null", R"({"v": null})", true, {"v"}, Read::stringValue, ""},
    {"text of an array", R"({"v": ["a"]})", true, {"v"}, Read::stringValue, ""},
    {"text of an object", R"({"v": {"a": "b"}})", true, {"v"}, Read::stringValue, ""},
    {"text of a missing member", "{}", true, {"v"}, Read::stringValue, ""},
    {"invalid UTF-8 kept byte for byte",
     "{\"v\": \"\xff\xfe-\xc0\x80-\x80-\xed\xa0\x80\"}",
     true,
     {"v"},
     Read::stringValue,
     "\xff\xfe-\xc0\x80-\x80-\xed\xa0\x80"},
    {"valid UTF-8 kept", "{\"v\": \"\xc3\xa9\"}", true, {"v"}, Read::stringValue, "\xc3\xa9"},
    {"escape decoded to UTF-8",
     R"({"v": "\u00e9\n"})",
     true,
     {"v"},
     Read::stringValue,
     "\xc3\xa9\n"},
    {"escaped NUL kept", R"({"v": "a\u0000b"})", true, {"v"}, Read::stringValue, "a\0b"s},

    // Numbers: a non-number is 0; integers and reals read as doubles.
    {"number of a string", R"({"v": "5"})", true, {"v"}, Read::numberValue, "0"},
    {"number of true", R"({"v": true})", true, {"v"}, Read::numberValue, "0"},
    {"number of null", R"({"v": null})", true, {"v"}, Read::numberValue, "0"},
    {"number of an array", R"({"v": [1]})", true, {"v"}, Read::numberValue, "0"},
    {"number of an object", R"({"v": {"a": 1}})", true, {"v"}, Read::numberValue, "0"},
    {"number of a missing member", "{}", true, {"v"}, Read::numberValue, "0"},
    {"number of an integer", R"({"v": 10})", true, {"v"}, Read::numberValue, "10"},
    {"number of a real", R"({"v": 10.0})", true, {"v"}, Read::numberValue, "10"},
    {"number with a fraction", R"({"v": -120.5})", true, {"v"}, Read::numberValue, "-120.5"},
    {"number beyond 64 bits",
     R"({"v": 18446744073709551615})",
     true,
     {"v"},
     Read::numberValue,
     "1.8446744073709552e+19"},
    {"number overflowing a double", R"({"v": -1e400})", true, {"v"}, Read::numberValue, "-inf"},

    // Integers: truncated toward zero, clamped to 32 bits; a non-number is 0.
    {"integer", R"({"v": 42})", true, {"v"}, Read::intValue, "42"},
    {"integer of 2.9", R"({"v": 2.9})", true, {"v"}, Read::intValue, "2"},
    {"integer of -2.9", R"({"v": -2.9})", true, {"v"}, Read::intValue, "-2"},
    {"integer of -0.9", R"({"v": -0.9})", true, {"v"}, Read::intValue, "0"},
    {"integer of an exponent", R"({"v": 1e3})", true, {"v"}, Read::intValue, "1000"},
    {"integer of 1e-400", R"({"v": 1e-400})", true, {"v"}, Read::intValue, "0"},
    {"integer maximum", R"({"v": 2147483647})", true, {"v"}, Read::intValue, "2147483647"},
    {"integer above maximum", R"({"v": 2147483648})", true, {"v"}, Read::intValue, "2147483647"},
    {"real just below the maximum",
     R"({"v": 2147483647.9})",
     true,
     {"v"},
     Read::intValue,
     "2147483647"},
    {"integer minimum", R"({"v": -2147483648})", true, {"v"}, Read::intValue, "-2147483648"},
    {"integer below minimum", R"({"v": -2147483649})", true, {"v"}, Read::intValue, "-2147483648"},
    {"unsigned 64-bit maximum",
     R"({"v": 18446744073709551615})",
     true,
     {"v"},
     Read::intValue,
     "2147483647"},
    {"beyond 64 bits", R"({"v": 99999999999999999999})", true, {"v"}, Read::intValue, "2147483647"},
    {"below signed 64 bits",
     R"({"v": -9223372036854775809})",
     true,
     {"v"},
     Read::intValue,
     "-2147483648"},
    {"integer of 1e400", R"({"v": 1e400})", true, {"v"}, Read::intValue, "2147483647"},
    {"integer of -1e400", R"({"v": -1e400})", true, {"v"}, Read::intValue, "-2147483648"},
    {"integer of a string digit", R"({"v": "2"})", true, {"v"}, Read::intValue, "0"},
    {"integer of true", R"({"v": true})", true, {"v"}, Read::intValue, "0"},
    {"integer of an array", R"({"v": [3]})", true, {"v"}, Read::intValue, "0"},
    {"integer of a scalar root", "5", true, {}, Read::intValue, "5"},

    // Array items: a non-array has none.
    {"items of an array", R"({"v": [1, [2, 3], {}]})", true, {"v"}, Read::itemCount, "3"},
    {"items of an empty array", R"({"v": []})", true, {"v"}, Read::itemCount, "0"},
    {"items of an object", R"({"v": {"a": 1, "b": 2}})", true, {"v"}, Read::itemCount, "0"},
    {"items of a string", R"({"v": "ab"})", true, {"v"}, Read::itemCount, "0"},
    {"items of a number", R"({"v": 3})", true, {"v"}, Read::itemCount, "0"},

    // A key given twice counts its later value.
    {"duplicate key, later wins", R"({"v": 1, "v": 2})", true, {"v"}, Read::intValue, "2"},
    {"duplicate key of another type",
     R"({"v": {"a": 1}, "w": 0, "v": "later"})",
     true,
     {"v"},
     Read::stringValue,
     "later"},

    // Standard JSON only.
    {"line comment before", "// c\n{}", false, {}, Read::isNull, ""},
    {"line comment after", "{} // c", false, {}, Read::isNull, ""},
    {"block comment before", "/* c */{}", false, {}, Read::isNull, ""},
    {"block comment inside", R"({"v": 1 /* c */})", false, {}, Read::isNull, ""},
    {"trailing text", "{} x", false, {}, Read::isNull, ""},
    {"second root", "{}{}", false, {}, Read::isNull, ""},
    {"trailing comma after the root", "{},", false, {}, Read::isNull, ""},
    {"trailing comma in an array", "[1,]", false, {}, Read::isNull, ""},
    {"trailing comma in an object", R"({"v": 1,})", false, {}, Read::isNull, ""},
    {"single quotes", "{'v': 1}", false, {}, Read::isNull, ""},
    {"raw control character in a string", "{\"v\": \"a\tb\"}", false, {}, Read::isNull, ""},
    {"empty text", "", false, {}, Read::isNull, ""},
    {"only whitespace", " \t\r\n", false, {}, Read::isNull, ""},
    {"space, tab, CR and LF everywhere",
     " \t\r\n{ \t\r\n\"v\" \t\r\n: \t\r\n1 \t\r\n} \t\r\n",
     true,
     {"v"},
     Read::intValue,
     "1"},
    {"CR LF line ends", "{\r\n  \"v\": 1\r\n}\r\n", true, {"v"}, Read::intValue, "1"},
    {"form feed is not whitespace", "\f{}", false, {}, Read::isNull, ""},
    {"vertical tab is not whitespace", "{}\v", false, {}, Read::isNull, ""},
    {"no-break space is not whitespace", "\xc2\xa0{}", false, {}, Read::isNull, ""},
    {"byte-order mark not skipped", "\xef\xbb\xbf{}", false, {}, Read::isNull, ""},

    // Nesting: a value inside more than 200 arrays or objects (the root counted) fails.
    {"scalar inside 200 arrays",
     nested(kArr, kArrEnd, 200, "1"),
     true,
     {},
     Read::isNull,
     "not null"},
    {"scalar inside 201 arrays", nested(kArr, kArrEnd, 201, "1"), false, {}, Read::isNull, ""},
    {"201 nested empty arrays",
     nested(kArr, kArrEnd, 200, "[]"),
     true,
     {},
     Read::isNull,
     "not null"},
    {"202 nested empty arrays", nested(kArr, kArrEnd, 201, "[]"), false, {}, Read::isNull, ""},
    {"scalar inside 200 objects",
     nested(kObj, kObjEnd, 200, "1"),
     true,
     {},
     Read::isNull,
     "not null"},
    {"scalar inside 201 objects", nested(kObj, kObjEnd, 201, "1"), false, {}, Read::isNull, ""},
    {"201 nested objects, innermost empty",
     nested(kObj, kObjEnd, 200, "{}"),
     true,
     {},
     Read::isNull,
     "not null"},
    {"202 nested objects, innermost empty",
     nested(kObj, kObjEnd, 201, "{}"),
     false,
     {},
     Read::isNull,
     ""},
    {"scalar at 200 beside an empty array at 201",
     nested(kArr, kArrEnd, 199, "[[], 1]"),
     true,
     {},
     Read::isNull,
     "not null"},
    {"later sibling at 201 holds a scalar",
     nested(kArr, kArrEnd, 199, "[[], [1]]"),
     false,
     {},
     Read::isNull,
     ""},
    {"later sibling at 201 is a non-empty object",
     nested(kArr, kArrEnd, 199, R"([{}, {"b": 1}])"),
     false,
     {},
     Read::isNull,
     ""},
    {"empty object and array at 201",
     nested(kObj, kObjEnd, 199, R"({"b": [], "c": {}})"),
     true,
     {},
     Read::isNull,
     "not null"},
    {"deep nesting without an end", std::string(100000, '['), false, {}, Read::isNull, ""},
    {"deep balanced nesting", nested(kArr, kArrEnd, 100000, ""), false, {}, Read::isNull, ""},
    {"deep nesting after an error-free prefix",
     "[1," + nested(kArr, kArrEnd, 250, "") + "]",
     false,
     {},
     Read::isNull,
     ""},
};

TEST(JsonTest, LenientReadsAndStandardParsing) {
  // The checks in this loop are EXPECTs, so a failing row does not keep the later ones from
  // running.
  for (const JsonCase& row : kCases) {
    // Adds the label to any failure message until the iteration ends; without it the rows would be
    // indistinguishable, as they share the same check lines.
    SCOPED_TRACE(row.label);
    // Starts out non-empty so that a successful parse has to clear it: the check for an empty
    // error below would fail if parse left the string untouched.
    std::string error = "left over from an earlier parse";
    const Json root = Json::parse(row.text, error);
    if (!row.parses) {
      EXPECT_FALSE(error.empty());
      EXPECT_TRUE(root.isNull());
      continue;
    }
    // The error string is what signals success; the root cannot, since the valid text "null" also
    // yields a null root.
    EXPECT_EQ(error, "");
    Json value = root;
    // Each step replaces the value with its own member. For "{}" and the path "Plants", "Number of
    // plants", the first step gives null, the second looks up in that null and gives null again,
    // and intValue then reads 0.
    for (const std::string& key : row.path) value = value[key];
    EXPECT_EQ(render(value, row.read), row.expected);
  }
}

// The text and the root may go before the values read from them: every copy keeps the tree.
TEST(JsonTest, ValuesOutliveTheTextAndTheRoot) {
  // Declared outside the block so that they outlive the text and the root, which are destroyed at
  // its closing brace.
  Json name;
  std::vector<Json> points;
  {
    std::string text = R"({"Name": "Boiler house", "Points": [{"Max": 120.5}, {"Max": 3}]})";
    std::string error;
    const Json root = Json::parse(text, error);
    // Ends the test on a failed parse, since the values taken below would then say nothing about
    // lifetime.
    ASSERT_EQ(error, "");
    name = root["Name"];
    points = root["Points"].arrayItems();
    // Overwrites the characters at the same length while the string still exists. A value that
    // merely pointed into the text would now read x's, rather than freed memory that might happen
    // to look intact.
    text.assign(text.size(), 'x');
  }
  EXPECT_EQ(name.stringValue(), "Boiler house");
  // Must be an ASSERT, because indexing a shorter vector below would be undefined behaviour.
  ASSERT_EQ(points.size(), 2u);
  // The lookup itself happens after the root is gone, so the members below each item must have
  // survived too, not just the items. Exact comparison is fine, as 120.5 has an exact binary form.
  EXPECT_EQ(points[0]["Max"].numberValue(), 120.5);
  EXPECT_EQ(points[1]["Max"].intValue(), 3);
}

}  // namespace
}  // namespace velquor
