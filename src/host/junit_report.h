// JUnit XML, the test report a CI shows: one suite of test cases, each passed, failed (with a
// message and its details) or skipped (with why). One writer for every report of this kind, the
// checking module's (VELQUOR_CHECK_JUNIT) and plant-logger's, so that they read alike to a CI;
// internal to the host side (velquor_host_util), which both link. Texts go through xmlText
// (host/escaping.h), so any bytes make a well-formed file.
//
// Plain values and a pure function; any thread may call it.
#ifndef VELQUOR_HOST_JUNIT_REPORT_H_
#define VELQUOR_HOST_JUNIT_REPORT_H_

#include <string>
#include <utility>
#include <vector>

namespace velquor {

struct JUnitCase {
  enum class Outcome { passed, failed, skipped };

  std::string name;
  Outcome outcome = Outcome::passed;
  // failed or skipped: the element's message attribute (one line) and its text (may be empty).
  std::string message;
  std::string details;
};

struct JUnitSuite {
  std::string name;  // the suite's, and each case's classname
  // Shown in the suite's <properties>, in this order; none leaves the element out.
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<JUnitCase> cases;
};

// The document, ending in a line end: <testsuites> holding the one <testsuite>, both with the
// counts of tests, failures, errors (always 0) and skipped, then a <testcase> per case in order.
std::string junitXml(const JUnitSuite& suite);

}  // namespace velquor

#endif  // VELQUOR_HOST_JUNIT_REPORT_H_
