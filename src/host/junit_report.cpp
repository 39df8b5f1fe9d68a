/*
 * Counts the outcomes first, since both opening tags carry them, then appends the properties and
 * the cases in order to one string, with values escaped on the way in.
 */
#include "host/junit_report.h"

#include <algorithm>

#include "host/escaping.h"

namespace velquor {

namespace {

// The leading space lets calls be chained after a tag name or another attribute; name goes in
// unescaped, so it must already be a valid XML name.
std::string attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + xmlText(value) + '"';
}

}  // namespace

std::string junitXml(const JUnitSuite& suite) {
  const auto count = [&](JUnitCase::Outcome outcome) {
    return std::to_string(std::count_if(suite.cases.begin(), suite.cases.end(),
                                        [&](const JUnitCase& c) { return c.outcome == outcome; }));
  };
  // Passed cases get no attribute: 5 cases with 1 failed and 1 skipped give tests 5, failures 1,
  // skipped 1, which leaves 3 passed.
  const std::string counts = attribute("tests", std::to_string(suite.cases.size())) +
                             attribute("failures", count(JUnitCase::Outcome::failed)) +
                             attribute("errors", "0") +
                             attribute("skipped", count(JUnitCase::Outcome::skipped));
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
                    attribute("name", suite.name) + counts + ">\n  <testsuite" +
                    attribute("name", suite.name) + counts + ">\n";
  if (!suite.properties.empty()) {
    xml += "    <properties>\n";
    for (const auto& [name, value] : suite.properties) {
      xml += "      <property" + attribute("name", name) + attribute("value", value) + "/>\n";
    }
    xml += "    </properties>\n";
  }
  for (const JUnitCase& c : suite.cases) {
    xml += "    <testcase" + attribute("classname", suite.name) + attribute("name", c.name);
    if (c.outcome == JUnitCase::Outcome::passed) {
      xml += "/>\n";
      continue;
    }
    // Passed cases have already continued the loop, so whatever is not failed here is skipped.
    const char* const element = c.outcome == JUnitCase::Outcome::failed ? "failure" : "skipped";
    xml += ">\n      <" + std::string(element) + attribute("message", c.message);
    xml += c.details.empty() ? "/>\n" : ">" + xmlText(c.details) + "</" + element + ">\n";
    xml += "    </testcase>\n";
  }
  return xml + "  </testsuite>\n</testsuites>\n";
}

}  // namespace velquor
