// The JUnit writer's document: the counts, a case of each outcome, properties, and every text
// through the XML escaper. tests/scripts/junit_report_test.py reads what it writes with a JUnit
// consumer.
#include "host/junit_report.h"

#include <gtest/gtest.h>

#include <string>

namespace velquor {
namespace {

TEST(JUnitReportTest, WritesEachOutcomeWithItsCountsAndEscapesEveryText) {
  JUnitSuite suite;
  suite.name = "Suite & Co";
  suite.properties = {{"packets", "3"}};
  suite.cases = {
      {"passes", JUnitCase::Outcome::passed, "", ""},
      {"fails \"here\"", JUnitCase::Outcome::failed, "a < b", "line 1\nline 2"},
      {"fails quietly", JUnitCase::Outcome::failed, "no details", ""},
      {"skips", JUnitCase::Outcome::skipped, "ignored: 'why'", ""},
  };
  EXPECT_EQ(junitXml(suite),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"Suite &amp; Co\" tests=\"4\" failures=\"2\" errors=\"0\" "
            "skipped=\"1\">\n"
            "  <testsuite name=\"Suite &amp; Co\" tests=\"4\" failures=\"2\" errors=\"0\" "
            "skipped=\"1\">\n"
            "    <properties>\n"
            "      <property name=\"packets\" value=\"3\"/>\n"
            "    </properties>\n"
            "    <testcase classname=\"Suite &amp; Co\" name=\"passes\"/>\n"
            "    <testcase classname=\"Suite &amp; Co\" name=\"fails &quot;here&quot;\">\n"
            "      <failure message=\"a &lt; b\">line 1&#10;line 2</failure>\n"
            "    </testcase>\n"
            "    <testcase classname=\"Suite &amp; Co\" name=\"fails quietly\">\n"
            "      <failure message=\"no details\"/>\n"
            "    </testcase>\n"
            "    <testcase classname=\"Suite &amp; Co\" name=\"skips\">\n"
            "      <skipped message=\"ignored: &apos;why&apos;\"/>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "</testsuites>\n");

  // No properties, no cases: the elements that hold none are left out, the counts are 0.
  const std::string empty = junitXml(JUnitSuite{"empty", {}, {}});
  EXPECT_EQ(empty.find("<properties>"), std::string::npos) << empty;
  EXPECT_NE(empty.find("<testsuite name=\"empty\" tests=\"0\" failures=\"0\" errors=\"0\" "
                       "skipped=\"0\">\n  </testsuite>"),
            std::string::npos)
      << empty;
}

}  // namespace
}  // namespace velquor
