/*
 * Pins down how raw bytes are checked and made fit for output: UTF-8 validation, quoting of CSV
 * fields and the escaping of text for display. The validation and display tests run tables of
 * named cases, and the trace in each loop names the case that fails. The display test chains two
 * functions, measuring the width of the text visibleText returns.
 */
#include "records/escaping.h"

#include <gtest/gtest.h>

#include <string>

namespace velquor::logger {
namespace {

TEST(EscapingTest, TellsWellFormedUtf8FromTheRest) {
  const struct {
    const char* what;
    // A std::string rather than a char pointer, so a case can hold a NUL: the explicit length 3
    // keeps all of "a\0b".
    std::string text;
    bool valid;
  } cases[] = {
      {"ASCII with NUL", std::string("a\0b", 3), true},
      {"two, three and four bytes", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", true},
      {"highest code point", "\xf4\x8f\xbf\xbf", true},
      {"lone continuation byte", "\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three-byte form", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut short at the end", "ab\xe4\xb8", false},
      {"Latin-1 byte", "caf\xe9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
  }
}

TEST(EscapingTest, CsvFieldsAreQuotedAsRfc4180Says) {
  EXPECT_EQ(csvField("plain text"), "plain text");
  EXPECT_EQ(csvField("a,b"), "\"a,b\"");
  EXPECT_EQ(csvField("line\nbreak"), "\"line\nbreak\"");
  EXPECT_EQ(csvField("cr\rhere"), "\"cr\rhere\"");
  // The 8 characters become 12: each inner quote is doubled, and a pair encloses the field.
  EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csvField(""), "");
}

TEST(EscapingTest, VisibleTextKeepsANameOnOneLineAndCountsItsColumns) {
  const struct {
    const char* what;
    std::string text;
    std::string visible;
    // Columns of the escaped text, not bytes of the input: "a\nb\r\tc" has 6 bytes but takes
    // 1+2+1+2+2+1 = 9 columns.
    std::size_t columns;
  } cases[] = {
      {"plain", "TI-101", "TI-101", 6},
      {"line ends and tab", "a\nb\r\tc", "a\\nb\\r\\tc", 9},
      {"backslash doubled", "a\\n", "a\\\\n", 4},
      {"NUL, escape and DEL", std::string("\0\x1b\x7f", 3), "\\x00\\x1b\\x7f", 12},
      {"byte that is no UTF-8", "caf\xe9", "caf\\xe9", 7},
      {"accented letter", "caf\xc3\xa9", "caf\xc3\xa9", 4},
      {"wide characters", "\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87", 4},
      {"combining accent", "e\xcc\x81", "e\xcc\x81", 1},
      {"C1 control", "a\xc2\x85", "a\\u0085", 7},
      {"right-to-left override", "a\xe2\x80\xae", "a\\u202e", 7},
      {"line separator", "\xe2\x80\xa8", "\\u2028", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string visible = visibleText(c.text);
    EXPECT_EQ(visible, c.visible);
    EXPECT_EQ(displayWidth(visible), c.columns);
  }
}

}  // namespace
}  // namespace velquor::logger
