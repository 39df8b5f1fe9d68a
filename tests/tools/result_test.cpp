/*
 * Checks how a failure travels from where it is made to the exit status: fail gives status 1 and
 * refuse status 2, addLine extends the text, and report prints it to std::cerr and returns the
 * status. Result and Status carry either success or such a failure.
 */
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

TEST(ResultTest, CarriesTheValueOrTheFailure) {
  const Result<std::string> made = std::string("text");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.getValue(), "text");
  const Result<std::string> refused = refuse("plant-logger: no");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.getFailure().status, 2);
  EXPECT_EQ(refused.getFailure().text, "plant-logger: no");
  EXPECT_TRUE(Status().ok());
  EXPECT_EQ(Status(fail("x")).getFailure().status, 1);
}

}  // namespace
}  // namespace velquor::logger
