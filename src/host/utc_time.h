// The one reader of a point in time written as text, for plant-logger generate's --start and the
// recording check's "time" column, so that both take the same texts. Internal to the host side
// (velquor_host_util); nothing here is exported. A pure function, safe from any thread.
#ifndef VELQUOR_HOST_UTC_TIME_H_
#define VELQUOR_HOST_UTC_TIME_H_

#include <cstdint>
#include <string_view>

#include "host/result.h"

namespace velquor {

// text as nanoseconds since 1970-01-01 UTC: seconds since 1970 with an optional fraction
// ("1734000000", "1734000000.123456789", as date +%s.%N prints it), or an ISO 8601 time in UTC
// with an optional fraction ("2024-12-12T10:40:00Z", "2024-12-12T10:40:00.5+00:00"). Digits past
// the ninth of a fraction are dropped. A failure, its text the reason, for a text of neither
// form, a date or time of day that does not exist, a leap second (23:59:60, which times since
// 1970 do not count), another offset than UTC, and, with one reason, every time out of range:
// before 1970 (a negative number or year too) or past 2262-04-11T23:47:16.854775807Z, the last
// one a capture holds (a year of five digits too).
Result<std::int64_t> parseUtcTime(std::string_view text);

}  // namespace velquor

#endif  // VELQUOR_HOST_UTC_TIME_H_
