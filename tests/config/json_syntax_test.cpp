// Where and why a text stops being JSON as the configuration's readers accept it, and that a text
// is refused there exactly when the module's reader refuses it.
#include "config/json_syntax.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "config/configuration_reader.h"

namespace velquor {
namespace {

using namespace std::string_literals;

// Wraps inner in depth arrays, so the first byte of inner stands at column depth + 1: nested(201,
// "1") puts the 1 at column 202, inside one array too many, while nested(200, "1") is accepted.
// With an empty inner the innermost array is itself the deepest value, so nested(201, "") still
// passes.
std::string nested(std::size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonSyntaxTest, FindsTheFirstByteTheReadersCannotGoOnWith) {
  const std::string longLine(5000, ' ');  // puts the fault in a later piece of the first reading
  // Lines and columns count from 1. A trailing comma is reported at the bracket after it: in {"a":
  // 1 , } the comma is at column 9, the fault at 11. An early end is reported just after the last
  // byte that is not white space, hence 2, 4 although two line feeds follow. The exponent fault is
  // at column 13, the tenth 9, since nine nines still fit in 32 bits and ten do not.
  const struct {
    const char* what;
    // A std::string, so the NUL row can keep the bytes after its NUL; that row also needs the s
    // suffix, as a plain literal would be cut there.
    std::string text;
    std::size_t line;
    std::size_t column;
    const char* reason;
  } cases[] = {
      {"a trailing comma", "{\"a\": [1,\n  2,\n  ]}", 3, 3,
       "a comma before ']' (JSON has no trailing commas)"},
      {"a trailing comma in an object", "{\"a\": 1 , }", 1, 11,
       "a comma before '}' (JSON has no trailing commas)"},
      {"a missing colon", "{\n\"a\" 1}", 2, 5, "unexpected '1'"},
      {"a line end inside a string", "[\"ab\ncd\"]", 1, 5,
       "a line feed inside a string (JSON writes it as \\n)"},
      {"a tab at a string's start", "[\"\tx\"]", 1, 3,
       "a tab inside a string (JSON writes it as \\t)"},
      {"a control byte in a string", "[\"x\x01\"]", 1, 4,
       "a byte 0x01 inside a string (JSON writes it as \\u0001)"},
      {"a tab inside a word", "[tr\tue]", 1, 2,
       "unknown word 'tr' (JSON's words are true, false and null)"},
      {"a byte that is no JSON", "[\xC3]", 1, 2, "unexpected byte 0xC3"},
      {"a fault past the first piece", "[" + longLine + "\n  tru ]", 2, 3,
       "unknown word 'tru' (JSON's words are true, false and null)"},
      {"a word that is no JSON", "{\"a\": True}", 1, 7,
       "unknown word 'True' (JSON's words are true, false and null)"},
      {"a line comment", "{}\n// note", 2, 1, "a comment (JSON has no comments)"},
      {"a block comment", "/* a */ {}", 1, 1, "a comment (JSON has no comments)"},
      {"a byte-order mark", "\xEF\xBB\xBF{}", 1, 1,
       "a byte-order mark (JSON text begins with its value)"},
      {"text after the root", "{}\r\n  {}", 2, 3, "text after the root value"},
      {"a text that ends early", "{\"a\": [1,\n  2\n\n", 2, 4, "the text ends inside a value"},
      {"an empty text", "", 1, 1, "no value: the text is empty"},
      {"white space only", " \n\t", 1, 1, "no value: the text is only white space"},
      {"a NUL inside a value", "[1,\0 2]"s, 1, 4,
       "a NUL byte, where the text ends for every reader, inside a value"},
      {"202 nested arrays", nested(202, ""), 1, 202,
       "a value inside more than 200 nested arrays or objects"},
      {"a number inside 201 arrays", nested(201, "1"), 1, 202,
       "a value inside more than 200 nested arrays or objects"},
      {"a string inside 201 objects and arrays", nested(200, "{\"a\": \"x\"}"), 1, 207,
       "a value inside more than 200 nested arrays or objects"},
      {"a literal inside 201 arrays", nested(201, "true"), 1, 202,
       "a value inside more than 200 nested arrays or objects"},
      {"too deep before a syntax error", nested(300, "") + ",", 1, 202,
       "a value inside more than 200 nested arrays or objects"},
      {"an exponent past 32 bits", "[1e99999999999]", 1, 13, "exponent overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<SyntaxFault> fault = findSyntaxFault(c.text);
    // Ends the whole test, not just this row, because the checks below dereference the optional.
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->line, c.line);
    EXPECT_EQ(fault->column, c.column);
    EXPECT_EQ(fault->reason, c.reason);
    // A new model for each row, so nothing left by an earlier text can affect this one.
    ConfigurationModel model;
    EXPECT_FALSE(readConfiguration(c.text, model, 0)) << "the module's reader refuses it too";
  }
}

TEST(JsonSyntaxTest, FindsNothingInTextTheReadersAccept) {
  // Each element must already be a std::string, or the braced list has no single element type to
  // deduce. The NUL here comes after a complete root, so the bytes behind it are ignored; inside
  // an open array it is a fault.
  for (const std::string& text :
       {"{}"s, " [1, 2] \r\n"s, nested(201, ""), nested(200, "1"), "{\"a\": 1}\0 not JSON"s,
        "{\"Plants\": {\"Number of plants\": 1e3}}"s, "\"\xFF\""s}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(findSyntaxFault(text).has_value());
    ConfigurationModel model;
    EXPECT_TRUE(readConfiguration(text, model, 0));
  }
}

}  // namespace
}  // namespace velquor
