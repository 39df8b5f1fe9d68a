/*
 * Turns either written form of a time into one count of nanoseconds. The entry function first
 * settles negative values and long years, then picks a reader by the shape of the first nineteen
 * characters. The date reader depends on that shape test, because it takes digits from fixed
 * positions without checking them again. Both readers finish in the same conversion, which checks
 * the upper limit before it multiplies.
 */
#include "host/utc_time.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <system_error>

namespace velquor {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// The last time a capture holds, as whole seconds and the nanoseconds after them.
constexpr std::int64_t kLastSecond = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
constexpr std::int64_t kLastNanoseconds = std::numeric_limits<std::int64_t>::max() % 1'000'000'000;
// Every time before the first or past the last that a capture holds, in either form.
constexpr const char* kOutOfRange =
    "out of range: a capture holds the times from 1970-01-01T00:00:00Z to "
    "2262-04-11T23:47:16.854775807Z";
// A text of neither form.
constexpr const char* kNotATime =
    "not a time: give seconds since 1970 (as date +%s.%N prints them) or a UTC time such "
    "as 2024-12-12T10:40:00.5Z";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Empty text is refused, which is what makes ".5" and "5." no times.
bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// Whole seconds since 1970 and the digits of a fraction as nanoseconds; false past the last time.
bool toNanoseconds(std::int64_t seconds, std::string_view fraction, std::int64_t& time) {
  // Expects seconds not below 0 and a fraction of digits only; time is left unchanged when the
  // result is false.
  std::int64_t nanoseconds = 0;
  const std::string_view kept = fraction.substr(0, 9);
  for (const char digit : kept) nanoseconds = nanoseconds * 10 + (digit - '0');
  // Pads the fraction to nine digits, so that "5" becomes 500000000 and not 5.
  for (std::size_t i = kept.size(); i < 9; ++i) nanoseconds *= 10;
  // Compared in two parts because the product below could overflow. At second 9223372036 a
  // fraction of 854775807 still passes and 854775808 does not.
  if (seconds > kLastSecond || (seconds == kLastSecond && nanoseconds > kLastNanoseconds)) {
    return false;
  }
  time = seconds * kNanosecondsPerSecond + nanoseconds;
  return true;
}

// The caller must know that these positions exist and hold digits; nothing is checked here.
std::int32_t numberAt(std::string_view text, std::size_t at, std::size_t digits) {
  std::int32_t value = 0;
  for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// "2024-12-12T10:40:00": the digits and separators where they belong.
bool hasDateTimeShape(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  // Only the start of text is matched: what follows, a fraction or a zone, is left to
  // parseDateTime.
  if (text.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char expected = kShape[i];
    if (expected == 'd' ? !isDigit(text[i])
                        : !(text[i] == expected || (expected == 'T' && text[i] == 't'))) {
      return false;
    }
  }
  return true;
}

// Requires hasDateTimeShape(text). The zone is judged before the date, so a text with both wrong
// is told about its zone.
Result<std::int64_t> parseDateTime(std::string_view text) {
  using namespace std::chrono;
  std::string_view rest = text.substr(19);
  std::string_view fraction;
  if (!rest.empty() && rest.front() == '.') {
    const auto end = std::find_if_not(rest.begin() + 1, rest.end(), isDigit);
    // The point itself is not counted: in ".5Z" end stands on the Z, two past the start, which
    // leaves one digit.
    fraction = rest.substr(1, static_cast<std::size_t>(end - rest.begin() - 1));
    if (fraction.empty()) return fail(kNotATime);
    rest.remove_prefix(1 + fraction.size());
  }
  if (rest.empty()) {
    return fail("it gives no time zone: write the time in UTC, ending in Z");
  }
  if (!(rest == "Z" || rest == "z" || rest == "+00:00")) {
    // Any other well-formed offset gets its own reason, "-00:00" included, since only "+00:00" is
    // taken as UTC.
    const bool offset = rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') &&
                        isDigit(rest[1]) && isDigit(rest[2]) && rest[3] == ':' &&
                        isDigit(rest[4]) && isDigit(rest[5]);
    if (offset) return fail("it is not in UTC: write the time in UTC, ending in Z");
    return fail(kNotATime);
  }

  const year_month_day date{year{numberAt(text, 0, 4)},
                            month{static_cast<unsigned>(numberAt(text, 5, 2))},
                            day{static_cast<unsigned>(numberAt(text, 8, 2))}};
  // ok() knows the length of each month and the leap years: 2024-02-29 passes, 2023-02-29 does
  // not.
  if (!date.ok()) {
    return fail("there is no such date");
  }
  const std::int32_t hours = numberAt(text, 11, 2);
  const std::int32_t minutes = numberAt(text, 14, 2);
  const std::int32_t seconds = numberAt(text, 17, 2);
  // Must come before the general range test, which would refuse second 60 with a less helpful
  // reason. The date is not looked at.
  if (hours == 23 && minutes == 59 && seconds == 60) {
    return fail(
        "23:59:60 is a leap second, which times since 1970 do not count: give 23:59:59 or the "
        "next day's 00:00:00");
  }
  if (hours > 23 || minutes > 59 || seconds > 59) {
    return fail("there is no such time of day");
  }
  // Keeps the seconds passed to toNanoseconds from being negative, as it tests only the upper
  // limit.
  if (date.year() < year{1970}) {
    return fail(kOutOfRange);
  }
  // Days since 1970-01-01, so 1970-01-02T00:00:01Z gives 1 day and then 86401 seconds.
  const std::int64_t days = sys_days{date}.time_since_epoch().count();
  std::int64_t time = 0;
  if (!toNanoseconds(
          days * 86'400 + std::int64_t{hours} * 3'600 + std::int64_t{minutes} * 60 + seconds,
          fraction, time)) {
    return fail(kOutOfRange);
  }
  return time;
}

Result<std::int64_t> parseSecondsSince1970(std::string_view text) {
  const std::size_t point = text.find('.');
  // Without a point, find gives npos and whole is the entire text.
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (!allDigits(whole) || (point != std::string_view::npos && !allDigits(fraction))) {
    return fail(kNotATime);
  }
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  std::int64_t time = 0;
  // Twenty digits or more may not fit even the unsigned type, which from_chars reports. The
  // comparison with kLastSecond then has to precede the cast to the signed type.
  if (error == std::errc::result_out_of_range ||
      seconds > static_cast<std::uint64_t>(kLastSecond) ||
      !toNanoseconds(static_cast<std::int64_t>(seconds), fraction, time)) {
    return fail(kOutOfRange);
  }
  return time;
}

}  // namespace

Result<std::int64_t> parseUtcTime(std::string_view text) {
  // A negative number of seconds or a negative year, and a year of five digits or more, are
  // times all the same: out of range, as every other time before 1970 or past the last.
  if (text.size() > 1 && text.front() == '-') {
    const std::string_view magnitude = text.substr(1);
    if (hasDateTimeShape(magnitude)) return fail(kOutOfRange);
    const Result<std::int64_t> seconds = parseSecondsSince1970(magnitude);
    // The magnitude is parsed only to tell a number from other text: "-5", "-0" and a magnitude
    // too large are all out of range, while "-abc" is not a time.
    return fail(seconds.ok() || seconds.getFailure().text == kOutOfRange ? kOutOfRange : kNotATime);
  }
  const auto yearDigits =
      static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), isDigit) - text.begin());
  // Looks at the last four digits of the leading run as if they were the year:
  // "12024-12-12T10:40:00Z" matches from its second character. A plain count such as "1734000000"
  // has no such shape and goes on to the seconds reader.
  if (yearDigits > 4 && hasDateTimeShape(text.substr(yearDigits - 4))) return fail(kOutOfRange);
  return hasDateTimeShape(text) ? parseDateTime(text) : parseSecondsSince1970(text);
}

}  // namespace velquor
