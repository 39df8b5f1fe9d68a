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
      {"tab and line ends kept", "a\tb\nc\rd", "a\tb\nc\rd"},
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

}  // namespace
}  // namespace velquor
