// The one reader of speeds and of numbers of seconds (host/speed.h), which the modules'
// VELQUOR_SPEED and VELQUOR_CHECK_TIMEOUT and plant-logger's --speed and --duration share: which
// spellings are numbers, and what each reads as.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/speed.h"

namespace velquor {
namespace {

using std::chrono::nanoseconds;

// Written as std::from_chars reads a decimal, and nothing around it.
const char* const kNotNumbers[] = {"",   " 2", "2 ",  "+2",   "0x2", "0X2",  "2x",
                                   "2s", "1e", "1,5", "fast", "inf", "-inf", "nan"};

// Each accepted spelling is compared with a Speed built directly, by factor and by description, so
// "1" has to read as the same speed as "recorded" in both. The refused spellings all share one
// failure text.
TEST(SpeedTest, ReadsRecordedMaxAndEveryDecimalFactorAboveZero) {
  const struct {
    const char* text;
    Speed speed;
  } accepted[] = {
      {"recorded", Speed::recorded()},  {"max", Speed::max()},          {"1", Speed::recorded()},
      {"2", Speed::times(2)},           {"0.5", Speed::times(0.5)},     {".5", Speed::times(0.5)},
      {"2.", Speed::times(2)},          {"1e3", Speed::times(1000)},    {"2E-1", Speed::times(0.2)},
      {"1e-300", Speed::times(1e-300)}, {"1e300", Speed::times(1e300)},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    const Result<Speed> parsed = parseSpeed(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.getFailure().text;
    const Speed speed = parsed.getValue();
    // Exact equality of doubles holds here because the text and the literal beside it round to the
    // same nearest double.
    EXPECT_EQ(speed.getFactor(), c.speed.getFactor());
    EXPECT_EQ(speed.describe(), c.speed.describe());
  }
  std::vector<std::string> refused(std::begin(kNotNumbers), std::end(kNotNumbers));
  // The first three are numbers but not above zero, 1e400 is too large for a double, and the two
  // words must match in case and without a trailing space.
  refused.insert(refused.end(), {"0", "-0", "-1", "1e400", "Max", "recorded "});
  for (const std::string& text : refused) {
    // The quotes keep the empty text and stray spaces visible in a failure's trace.
    SCOPED_TRACE("'" + text + "'");
    const Result<Speed> parsed = parseSpeed(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.getFailure().text, "not recorded, max or a factor above 0");
  }
}

// A wait is divided by the factor: 3000 ns at 2 gives 1500 ns, and at 0.5 gives 6000 ns.
TEST(SpeedTest, ScalesAWaitByItsFactorAndSaturates) {
  EXPECT_EQ(Speed::recorded().scale(nanoseconds(3000)), nanoseconds(3000));
  EXPECT_EQ(Speed::max().scale(nanoseconds(3000)), nanoseconds(0));
  EXPECT_EQ(Speed::times(2).scale(nanoseconds(3000)), nanoseconds(1500));
  EXPECT_EQ(Speed::times(0.5).scale(nanoseconds(3000)), nanoseconds(6000));
  // 1 ns / 1e-300 is 1e300 ns, far beyond the roughly 9.22e18 ns a 64-bit count holds, so the
  // result stops at the largest duration instead of overflowing.
  EXPECT_EQ(Speed::times(1e-300).scale(nanoseconds(1)), nanoseconds::max());
}

TEST(SpeedTest, ReadsSecondsAboveZeroThatADurationHolds) {
  const struct {
    const char* text;
    nanoseconds duration;
  } accepted[] = {
      {"10", std::chrono::seconds(10)},
      {"0.5", std::chrono::milliseconds(500)},
      {".25", std::chrono::milliseconds(250)},
      {"1e-3", std::chrono::milliseconds(1)},
      {"1e-12", nanoseconds(1)},  // at least 1 ns
      {"9e9", std::chrono::seconds(9'000'000'000)},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    // No accepted text yields -1, so this start value shows whether the call wrote a result.
    nanoseconds duration{-1};
    EXPECT_EQ(parseSeconds(c.text, duration), SecondsText::seconds);
    EXPECT_EQ(duration, c.duration);
  }
  std::vector<std::string> refused(std::begin(kNotNumbers), std::end(kNotNumbers));
  // 1e-400 is too small for a double and is refused, while 1e-12 above is representable and is
  // raised to 1 ns.
  refused.insert(refused.end(), {"0", "-0", "-1", "1e-400"});
  for (const std::string& text : refused) {
    SCOPED_TRACE("'" + text + "'");
    nanoseconds duration{-1};
    EXPECT_EQ(parseSeconds(text, duration), SecondsText::notSeconds);
    // A refusal leaves the caller's duration as it was.
    EXPECT_EQ(duration, nanoseconds(-1));
  }
  // These are well-formed numbers with their own outcome: 9.3e9 s is 9.3e18 ns, just past the
  // limit, whereas the accepted 9e9 s is 9.0e18 ns and fits.
  for (const char* text : {"9.3e9", "1e10", "1e300"}) {
    SCOPED_TRACE(text);
    nanoseconds duration{-1};
    EXPECT_EQ(parseSeconds(text, duration), SecondsText::pastDuration);
    EXPECT_EQ(duration, nanoseconds(-1));
  }
}

}  // namespace
}  // namespace velquor
