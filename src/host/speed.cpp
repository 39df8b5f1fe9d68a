/*
 * Both parsers first turn their text into a double through one shared helper and then refuse what
 * is not above zero, so a speed and a duration accept the same spellings of a number. A speed is
 * held as a single factor in which two values are special, and the member functions test for those
 * before they treat it as a number.
 */
#include "host/speed.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>

#include "format/checked_time.h"

namespace velquor {

namespace {

// The one reading of a number: the whole text, from_chars' decimal form, finite.
std::optional<double> finiteNumber(std::string_view text) {
  double value = 0.0;
  const char* const end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use and also reads "inf" and "nan", hence
  // the checks on stop and isfinite: "2s" leaves the s unread.
  if (text.empty() || failure != std::errc() || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::chrono::nanoseconds Speed::scale(std::chrono::nanoseconds wait) const {
  // Max must be answered first, since its factor of 0 may not reach the division.
  if (isMax()) return std::chrono::nanoseconds::zero();
  if (isRecorded()) return wait;
  return saturatingQuotient(wait, factor);
}

std::string Speed::describe() const {
  if (isMax()) return "max";
  if (isRecorded()) return "recorded";
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, factor);
  return std::string(text, written.ptr);
}

Result<Speed> parseSpeed(std::string_view text) {
  if (text == "recorded") return Speed::recorded();
  if (text == "max") return Speed::max();
  const std::optional<double> factor = finiteNumber(text);
  // Zero is finite but would be taken for max, so "0" and "-0" are refused here.
  if (!factor || !(*factor > 0.0)) return fail("not recorded, max or a factor above 0");
  return Speed::times(*factor);
}

SecondsText parseSeconds(std::string_view text, std::chrono::nanoseconds& duration) {
  const std::optional<double> seconds = finiteNumber(text);
  if (!seconds || !(*seconds > 0.0)) return SecondsText::notSeconds;
  // The product can overflow to infinity, as for "1e300", which the next comparison refuses as
  // well.
  const double nanoseconds = *seconds * 1e9;
  // 2^63, exactly a double; below it every double converts.
  if (!(nanoseconds < 9223372036854775808.0)) return SecondsText::pastDuration;
  duration =
      std::chrono::nanoseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(nanoseconds)));
  return SecondsText::seconds;
}

}  // namespace velquor
