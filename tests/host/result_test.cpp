#include "host/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace velquor {
namespace {

TEST(ResultTest, CarriesTheValueOrTheFailure) {
  const Result<std::string> made = std::string("text");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.getValue(), "text");
  const Result<std::string> refused = Failure{2, "plant-logger: no"};
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.getFailure().status, 2);
  EXPECT_EQ(refused.getFailure().text, "plant-logger: no");
  EXPECT_TRUE(Status().ok());
  const Status failed = fail("x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.getFailure().status, 1);
  EXPECT_EQ(failed.getFailure().text, "x");
}

// A value that cannot be copied is handed over whole: the readers return open files this way.
TEST(ResultTest, AMoveOnlyValueIsTakenOut) {
  Result<std::unique_ptr<int>> opened = std::make_unique<int>(7);
  ASSERT_TRUE(opened.ok());
  const std::unique_ptr<int> taken = std::move(opened.getValue());
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
}

}  // namespace
}  // namespace velquor
