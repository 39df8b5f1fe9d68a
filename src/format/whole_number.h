// A number as the 32-bit signed integer the module makes of it: "Number of plants" and the
// bounds of an integer kind's draws both go through this one rule.
//
//   a double  truncated toward zero, then clamped to [-2^31, 2^31 - 1]: -inf and everything at or
//             below -2^31 give -2^31, +inf and everything at or above 2^31 - 1 give 2^31 - 1; a NaN
//             gives 0, as a real kind reads a NaN bound (no configuration file can hold one)
//   a 64-bit  clamped to the same range
//   integer
//
// Header-only and free of state; needs only the standard library.
#ifndef VELQUOR_FORMAT_WHOLE_NUMBER_H_
#define VELQUOR_FORMAT_WHOLE_NUMBER_H_

#include <cmath>
#include <cstdint>
#include <limits>

namespace velquor {

inline std::int32_t truncateToInt32(double number) {
  constexpr auto kLow = std::numeric_limits<std::int32_t>::min();
  constexpr auto kHigh = std::numeric_limits<std::int32_t>::max();
  if (std::isnan(number)) return 0;
  const double truncated = std::trunc(number);
  if (truncated <= static_cast<double>(kLow)) return kLow;
  if (truncated >= static_cast<double>(kHigh)) return kHigh;
  return static_cast<std::int32_t>(truncated);
}

constexpr std::int32_t clampToInt32(std::int64_t number) {
  constexpr auto kLow = std::numeric_limits<std::int32_t>::min();
  constexpr auto kHigh = std::numeric_limits<std::int32_t>::max();
  return number < kLow ? kLow : number > kHigh ? kHigh : static_cast<std::int32_t>(number);
}

constexpr std::int32_t clampToInt32(std::uint64_t number) {
  constexpr auto kHigh = std::numeric_limits<std::int32_t>::max();
  return number > static_cast<std::uint64_t>(kHigh) ? kHigh : static_cast<std::int32_t>(number);
}

}  // namespace velquor

#endif  // VELQUOR_FORMAT_WHOLE_NUMBER_H_
