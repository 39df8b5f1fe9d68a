// The one escaper of the host side (JSON, XML, CSV and the table's visible text), which the
// checking module's report, verify's reports and plant-logger's records share.
#include "host/escaping.h"

#include <gtest/gtest.h>

#include <string>

#include "host/text.h"

namespace velquor {
namespace {

TEST(EscapingTest, JsonStringsEscapeControlsAndReplaceBadBytes) {
  EXPECT_EQ(jsonString("a\"b\\c\n\r\t\x01\x1f\x7f\xc3\xa9"),
            "\"a\\\"b\\\\c\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"");
  EXPECT_EQ(jsonString(std::string("N\0L", 3)), "\"N\\u0000L\"");
  // Each byte that starts no well-formed sequence becomes one U+FFFD; good ones around it stay.
  EXPECT_EQ(jsonString("caf\xe9!"), "\"caf\xef\xbf\xbd!\"");
  EXPECT_EQ(jsonString("\xed\xa0\x80\xc3\xa9"), "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9\"");
  EXPECT_EQ(jsonString("\xf0\x9f\x98\x80 ab\xe4\xb8"),
            "\"\xf0\x9f\x98\x80 ab\xef\xbf\xbd\xef\xbf\xbd\"");
  EXPECT_EQ(hexBytes(std::string("caf\xe9\0", 5)), "636166e900");
}

TEST(EscapingTest, XmlTextHoldsOnlyWhatXmlCan) {
  const struct {
    const char* what;
    std::string text;
    std::string xml;
  } cases[] = {
      {"the five marks", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"tab and line ends as references", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"other controls replaced", std::string("a\0b\x1b", 4),
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
      {"valid UTF-8 kept", "caf\xc3\xa9 \xe4\xb8\xad", "caf\xc3\xa9 \xe4\xb8\xad"},
      {"each bad byte replaced", "caf\xe9\xed\xa0\x80",
       "caf\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(xmlText(c.text), c.xml);
    EXPECT_TRUE(isValidUtf8(xmlText(c.text)));
  }
}

// Every character XML can carry comes back as it was (the markup's five as entities, the three
// white-space controls as references, so an attribute keeps them); what it cannot carry becomes
// U+FFFD, one per byte of a broken sequence as utf8StepAt steps.
TEST(EscapingTest, XmlTextIsCharacterDataAndAttributeValueAlike) {
  const struct {
    std::string text;
    std::string escaped;
  } rows[] = {
      {"plain text, 'quoted'", "plain text, &apos;quoted&apos;"},
      {"a < b && c > \"d\"", "a &lt; b &amp;&amp; c &gt; &quot;d&quot;"},
      {"]]>", "]]&gt;"},
      {"tab\tline\ncr\r", "tab&#9;line&#10;cr&#13;"},
      {std::string("nul\0bell\a", 9),
       "nul\xEF\xBF\xBD"
       "bell\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"caf\xE9!", "caf\xEF\xBF\xBD!"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x7F\xC2\x85", "\x7F\xC2\x85"},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.escaped);
    EXPECT_EQ(xmlText(row.text), row.escaped);
  }
}

TEST(EscapingTest, CsvFieldsAreQuotedAsRfc4180Says) {
  EXPECT_EQ(csvField("plain text"), "plain text");
  EXPECT_EQ(csvField("a,b"), "\"a,b\"");
  EXPECT_EQ(csvField("line\nbreak"), "\"line\nbreak\"");
  EXPECT_EQ(csvField("cr\rhere"), "\"cr\rhere\"");
  EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csvField(""), "");
}

TEST(EscapingTest, VisibleTextKeepsANameOnOneLineAndCountsItsColumns) {
  const struct {
    const char* what;
    std::string text;
    std::string visible;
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
}  // namespace velquor
