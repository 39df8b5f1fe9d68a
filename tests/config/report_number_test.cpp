/*
 * Compares writeReportNumber with snprintf's %g, character for character, on chosen edge values,
 * on rounding midpoints and on random doubles. printed makes the reference text and written the
 * tested one; expectAsPrintfAround compares the two for a number, its neighbours and their
 * negatives. The engines have fixed seeds, so repeated runs of the same build draw the same
 * numbers.
 */
#include "config/report_number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace velquor {
namespace {

// The longest finite results have a form like -1.23457e+308, 13 characters, so the array has ample
// room.
std::string printed(double number) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", number);
  return text;
}

std::string written(double number) {
  char text[kReportNumberRoom];
  // The extent of the string comes from the return value, so no terminating NUL is needed in text.
  return std::string(text, writeReportNumber(text, number));
}

// The number, and the doubles on either side of it.
void expectAsPrintfAround(double number) {
  // A neighbour can fall on the other side of a rounding or format limit. For 0.0 the neighbours
  // are the smallest subnormals of either sign, and the negated check below covers -0.0.
  for (const double near :
       {std::nextafter(number, -INFINITY), number, std::nextafter(number, INFINITY)}) {
    // A failed ASSERT leaves just this helper, so the caller's loop goes on. The message is in
    // hexfloat because neighbouring doubles often look alike in decimal.
    ASSERT_EQ(written(near), printed(near)) << std::hexfloat << near;
    ASSERT_EQ(written(-near), printed(-near)) << std::hexfloat << -near;
  }
}

TEST(ReportNumberTest, WritesWhatPrintfWritesAtTheEdges) {
  // 999999.5 rounds up into exponent form while 999999.4 stays 999999. 123456.5 is exactly halfway
  // between two six-digit results, so it tests which way a tie goes.
  const std::vector<double> kNumbers = {0.0,
                                        20,
                                        120.5,
                                        14.000001,
                                        1e6,
                                        1.5e6,
                                        1e-5,
                                        0.0001,
                                        0.00001234565,
                                        999999,
                                        999999.5,
                                        999999.4,
                                        9.999995,
                                        9.9999949999,
                                        99999.95,
                                        0.000099999995,
                                        123456.5,
                                        1234565,
                                        2.5,
                                        1e100,
                                        1e-100,
                                        1.7976931348623157e308,
                                        4.9406564584124654e-324,
                                        2.2250738585072014e-308,
                                        9007199254740993.0,
                                        0.1,
                                        1.0 / 3,
                                        2147483647.5,
                                        1e21,
                                        1e22,
                                        1e23,
                                        std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN()};
  for (const double number : kNumbers) expectAsPrintfAround(number);
}

// Every midpoint of six-digit rounding that is a seven-digit decimal, where the shortest digits
// alone cannot tell the way, and the doubles beside them.
TEST(ReportNumberTest, WritesWhatPrintfWritesAtRoundingMidpoints) {
  std::mt19937_64 engine(7);
  std::uniform_int_distribution<int> mantissa(100000, 999999);
  std::uniform_int_distribution<int> exponent(-320, 300);
  for (int i = 0; i < 20000; ++i) {
    // Appending a 5 to six digits makes the midpoint: 123456 with exponent -3 gives 1234565e-3, or
    // 1234.565, halfway between 1234.56 and 1234.57. The largest value is about 1e307, still
    // finite, and the smallest are subnormal.
    const std::string text =
        std::to_string(mantissa(engine)) + "5e" + std::to_string(exponent(engine));
    expectAsPrintfAround(std::strtod(text.c_str(), nullptr));
  }
}

TEST(ReportNumberTest, WritesWhatPrintfWritesForAnyDouble) {
  std::mt19937_64 engine(11);
  std::uniform_int_distribution<int> digits(1, 17);
  std::uniform_int_distribution<int> exponent(-12, 12);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 100000; ++i) {
    // Any bit pattern, then a number of few digits near 1 as a configuration holds them.
    const double any = std::bit_cast<double>(engine());
    // The comparison is between texts, so bit patterns that are NaN can be checked too, though a
    // NaN never equals itself.
    ASSERT_EQ(written(any), printed(any)) << std::hexfloat << any;
    char text[64];
    // Rounds a value below 1e12 to between 1 and 17 digits; strtod then gives the double nearest
    // to that short decimal.
    std::snprintf(text, sizeof text, "%.*g", digits(engine),
                  unit(engine) * std::pow(10.0, exponent(engine)));
    const double decimal = std::strtod(text, nullptr);
    ASSERT_EQ(written(decimal), printed(decimal)) << text;
    ASSERT_EQ(written(-decimal), printed(-decimal)) << text;
  }
}

}  // namespace
}  // namespace velquor
