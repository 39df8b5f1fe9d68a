// The one JSON and XML escaper of the host side, which the checking module's report, verify's
// reports and plant-logger's records share.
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

}  // namespace
}  // namespace velquor
