// The ways the host's messages and records write a double: the lint's messages with whole numbers
// in digits, as a configuration writes them; the records and lists in the shortest form; the
// tables in six digits. And the system's words for an errno value, which every tool's message
// names after the path.
#include "host/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace velquor {
namespace {

TEST(TextTest, WritesDoublesShortestInDigitsOrInSixDigits) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* shortest;
    const char* inDigits;
    const char* sixDigits;
  } rows[] = {
      {0.1, "0.1", "0.1", "0.1"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
      {-0.0, "-0", "-0", "-0"},
      {21.0, "21", "21", "21"},
      {98.291234, "98.291234", "98.291234", "98.2912"},
      {1e6, "1e+06", "1000000", "1e+06"},
      {-2147483648.0, "-2147483648", "-2147483648", "-2.14748e+09"},
      {9999999999999998.0, "9999999999999998", "9999999999999998", "1e+16"},
      {1e16, "1e+16", "1e+16", "1e+16"},
      {1.5e300, "1.5e+300", "1.5e+300", "1.5e+300"},
      {5e-324, "5e-324", "5e-324", "4.94066e-324"},
      {kInf, "inf", "inf", "inf"},
      {-kInf, "-inf", "-inf", "-inf"},
      {std::nan(""), "nan", "nan", "nan"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shortest);
    EXPECT_EQ(shortestDouble(row.value), row.shortest);
    EXPECT_EQ(shortestDoubleInDigits(row.value), row.inDigits);
    EXPECT_EQ(sixDigitDouble(row.value), row.sixDigits);
  }
}

// The words of the C library, without an errno number or a prefix, from any thread at once: the
// host library's, plant-logger's and the modules' messages all take them from here.
TEST(TextTest, GivesTheSystemsWordsForAnErrorFromAnyThread) {
  const struct {
    int error;
    const char* words;
  } rows[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EISDIR, "Is a directory"},
      {ENOSPC, "No space left on device"},
      {EFBIG, "File too large"},
      {EPIPE, "Broken pipe"},
  };
  for (const auto& row : rows) EXPECT_EQ(systemReason(row.error), row.words);

  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&rows, &mismatches, t] {
      for (int round = 0; round < 200; ++round) {
        for (const auto& row : rows) mismatches[t] += systemReason(row.error) != row.words;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

TEST(TextTest, TellsWellFormedUtf8FromTheRest) {
  const struct {
    const char* what;
    std::string text;
    bool valid;
  } cases[] = {
      {"ASCII with NUL", std::string("a\0b", 3), true},
      {"two, three and four bytes", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", true},
      {"highest code point", "\xf4\x8f\xbf\xbf", true},
      {"lone continuation byte", "\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three-byte form", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut short at the end", "ab\xe4\xb8", false},
      {"Latin-1 byte", "caf\xe9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace velquor
