#include "result.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace velquor::logger {
namespace {

// What report prints: the text with exactly one line end after its last line, whether the
// text brought one (the module's failure texts) or not (plant-logger's lines).
TEST(ResultTest, ReportEndsTheTextInOneLineEnd) {
  const struct {
    Failure failure;
    std::vector<std::string> added;
    std::string printed;
  } kCases[] = {
      {refuse("plant-logger: refusing"), {}, "plant-logger: refusing\n"},
      {fail("Fatal error: parsing failed\n"), {}, "Fatal error: parsing failed\n"},
      {fail("Fatal error: parsing failed\n"),
       {"plant-logger: a", "plant-logger: b"},
       "Fatal error: parsing failed\nplant-logger: a\nplant-logger: b\n"},
      {fail("cannot load"), {"plant-logger: a"}, "cannot load\nplant-logger: a\n"},
      {fail(""), {}, "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.printed);
    // addLine changes its argument, and the case is const, so each pass works on a copy.
    Failure failure = c.failure;
    // A line end goes between text and added line only where the text lacks one: "cannot load"
    // gains one, "parsing failed\n" gets no blank line.
    for (const std::string& line : c.added) addLine(failure, line);
    std::ostringstream err;
    std::streambuf* const saved = std::cerr.rdbuf(err.rdbuf());
    const int status = report(failure);
    // Must come before err goes out of scope, or std::cerr would keep a pointer to a destroyed
    // buffer.
    std::cerr.rdbuf(saved);
    EXPECT_EQ(err.str(), c.printed);
    EXPECT_EQ(status, c.failure.status);
  }
}

// The statuses the process ends with: a refusal is a usage error, any other failure 1.
TEST(ResultTest, RefuseAndFailCarryTheExitStatuses) {
  EXPECT_EQ(refuse("plant-logger: no").status, kExitUsage);
  EXPECT_EQ(refuse("plant-logger: no").text, "plant-logger: no");
  EXPECT_EQ(fail("x").status, kExitFailure);
  EXPECT_EQ(Failure{}.status, kExitFailure);
  EXPECT_EQ(Status(refuse("y")).getFailure().status, 2);
}

}  // namespace
}  // namespace velquor::logger
