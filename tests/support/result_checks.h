// How a test reads a Result (host/result.h): whether the step succeeded, with its failure's text
// as the message when it did not, and the text a failed step gave.
#ifndef VELQUOR_TESTS_SUPPORT_RESULT_CHECKS_H_
#define VELQUOR_TESTS_SUPPORT_RESULT_CHECKS_H_

#include <gtest/gtest.h>

#include <string>

#include "host/result.h"

namespace velquor::testing {

// ASSERT_TRUE(succeeded(step())): the failure's text is the message when the step failed.
template <typename T>
::testing::AssertionResult succeeded(const Result<T>& result) {
  if (result.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed: " << result.getFailure().text;
}

// The failure's text, or "(succeeded)" when the step did not fail, so that comparing it with
// the text expected also fails a step that succeeded.
template <typename T>
std::string failureText(const Result<T>& result) {
  return result.ok() ? std::string("(succeeded)") : result.getFailure().text;
}

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_SUPPORT_RESULT_CHECKS_H_
