// Checked arithmetic on times. A capture's receive times are data read from a file, so every
// difference or sum of them, and of the durations and moments derived from them, is decided here
// instead of being left to wrap: a result that its type cannot hold becomes the nearest one it
// can, the longest or the most negative duration. Every reader of capture times (the replay
// module, plant-logger's replay and its statistics) computes with these.
//
// Header-only, needs only the standard library. Durations with a signed integer count only.
#ifndef VELQUOR_FORMAT_CHECKED_TIME_H_
#define VELQUOR_FORMAT_CHECKED_TIME_H_

#include <chrono>
#include <cstdint>
#include <type_traits>

namespace velquor {

// a + b, or the duration nearest to it that Rep holds.
template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> saturatingSum(std::chrono::duration<Rep, Period> a,
                                                           std::chrono::duration<Rep, Period> b) {
  static_assert(std::is_integral_v<Rep> && std::is_signed_v<Rep>);
  using Duration = std::chrono::duration<Rep, Period>;
  Rep sum{};
  if (!__builtin_add_overflow(a.count(), b.count(), &sum)) return Duration(sum);
  return b.count() > 0 ? Duration::max() : Duration::min();
}

// a - b, or the duration nearest to it that Rep holds.
template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> saturatingDifference(
    std::chrono::duration<Rep, Period> a, std::chrono::duration<Rep, Period> b) {
  static_assert(std::is_integral_v<Rep> && std::is_signed_v<Rep>);
  using Duration = std::chrono::duration<Rep, Period>;
  Rep difference{};
  if (!__builtin_sub_overflow(a.count(), b.count(), &difference)) return Duration(difference);
  return b.count() < 0 ? Duration::max() : Duration::min();
}

// The moment d after t, or the one nearest to it that the time point holds.
template <typename Clock, typename Duration>
constexpr std::chrono::time_point<Clock, Duration> saturatingSum(
    std::chrono::time_point<Clock, Duration> t, Duration d) {
  return std::chrono::time_point<Clock, Duration>(saturatingSum(t.time_since_epoch(), d));
}

// later - earlier, or the duration nearest to it.
template <typename Clock, typename Duration>
constexpr Duration saturatingDifference(std::chrono::time_point<Clock, Duration> later,
                                        std::chrono::time_point<Clock, Duration> earlier) {
  return saturatingDifference(later.time_since_epoch(), earlier.time_since_epoch());
}

// d divided by factor, or the duration nearest to it; a factor that is not a positive number
// (0, negative, NaN) divides nothing, and the result is d.
template <typename Rep, typename Period>
std::chrono::duration<Rep, Period> saturatingQuotient(std::chrono::duration<Rep, Period> d,
                                                      double factor) {
  static_assert(std::is_integral_v<Rep> && std::is_signed_v<Rep>);
  using Duration = std::chrono::duration<Rep, Period>;
  if (!(factor > 0.0)) return d;
  const double quotient = static_cast<double>(d.count()) / factor;
  // Both bounds are powers of two for a two's-complement Rep, so they convert exactly; every
  // double strictly between them converts to a Rep.
  constexpr double above = -static_cast<double>(Duration::min().count());
  if (quotient >= above) return Duration::max();
  if (quotient <= -above) return Duration::min();
  return Duration(static_cast<Rep>(quotient));
}

// The gap from one receive time of a capture (signed nanoseconds since 1970) to the next: none
// when the next is not later (the recording clock was set back), the longest duration when the
// difference does not fit in one.
constexpr std::chrono::nanoseconds captureGap(std::int64_t previous, std::int64_t next) {
  if (next <= previous) return std::chrono::nanoseconds::zero();
  return saturatingDifference(std::chrono::nanoseconds(next), std::chrono::nanoseconds(previous));
}

}  // namespace velquor

#endif  // VELQUOR_FORMAT_CHECKED_TIME_H_
