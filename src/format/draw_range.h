// The range the module draws a point's values from, after its bounds decisions: the one rule that
// the plant's layout applies before generation and that tools show a user ahead of a run.
//
//   integer kinds  each bound made a 32-bit integer by truncateToInt32 (format/whole_number.h),
//                  then a reversed pair swapped
//   real kinds     a NaN bound read as 0, each bound clamped to the largest finite doubles, then
//                  a reversed pair swapped
//
// Header-only and free of state; needs only the standard library.
#ifndef VELQUOR_FORMAT_DRAW_RANGE_H_
#define VELQUOR_FORMAT_DRAW_RANGE_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "format/whole_number.h"

namespace velquor {

struct IntegerDrawRange {
  std::int32_t low = 0;
  std::int32_t high = 0;  // low <= high
};

struct RealDrawRange {
  double low = 0.0;
  double high = 0.0;  // finite, low <= high
};

inline IntegerDrawRange integerDrawRange(double min, double max) {
  IntegerDrawRange range{truncateToInt32(min), truncateToInt32(max)};
  if (range.low > range.high) std::swap(range.low, range.high);
  return range;
}

inline RealDrawRange realDrawRange(double min, double max) {
  constexpr double kLargest = std::numeric_limits<double>::max();
  RealDrawRange range{std::clamp(std::isnan(min) ? 0.0 : min, -kLargest, kLargest),
                      std::clamp(std::isnan(max) ? 0.0 : max, -kLargest, kLargest)};
  if (range.low > range.high) std::swap(range.low, range.high);
  return range;
}

}  // namespace velquor

#endif  // VELQUOR_FORMAT_DRAW_RANGE_H_
