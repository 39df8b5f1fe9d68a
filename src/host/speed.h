// Speeds and numbers of seconds read from text: the one reader of each, for the modules'
// environment (VELQUOR_SPEED, VELQUOR_CHECK_TIMEOUT; replay/speed.h, check/settings.h) and for
// plant-logger's options (--speed, --duration), so that a value one accepts the other accepts.
//
// A number is written as std::from_chars reads a decimal: "2", "0.5", ".5", "2.", "1e3". A space
// around it, a '+', a hexadecimal "0x2", a trailing unit or an empty text is none.
//
// Speed: how fast a run plays what it sends: "recorded" (gaps and drawn waits as they are), "max"
// (no gap and no wait at all) or a factor above 0 ("2" is twice as fast, "0.5" half as fast). A
// speed changes only how long things take, never what is sent. A plain value; any thread may use
// one.
#ifndef VELQUOR_HOST_SPEED_H_
#define VELQUOR_HOST_SPEED_H_

#include <chrono>
#include <string>
#include <string_view>

#include "host/result.h"

namespace velquor {

class Speed {
 public:
  static constexpr Speed recorded() { return Speed(1.0); }
  static constexpr Speed max() { return Speed(0.0); }
  // Requires a finite factor above 0 (parseSpeed checks a text's). 1 is recorded.
  static constexpr Speed times(double factor) { return Speed(factor); }

  constexpr bool isRecorded() const { return factor == 1.0; }
  constexpr bool isMax() const { return factor == 0.0; }
  // The factor a wait is divided by; 0 at max.
  constexpr double getFactor() const { return factor; }

  // wait at this speed: wait divided by the factor, the longest duration when that does not fit
  // in one; nothing at max.
  std::chrono::nanoseconds scale(std::chrono::nanoseconds wait) const;

  // The text it was read from would read as this again: "recorded", "max" or the factor.
  std::string describe() const;

 private:
  explicit constexpr Speed(double factor) : factor(factor) {}

  double factor;  // 0 for max; otherwise above 0, finite
};

// Reads text as a speed: "recorded", "max" or a finite factor above 0. A failure, its text what
// is wrong with it (no line end, no name), when it is none of them. How small or large a
// factor may be is its user's to say (the modules' longest drawn wait, plant-logger's clock).
Result<Speed> parseSpeed(std::string_view text);

// What parseSeconds found in a text.
enum class SecondsText {
  seconds,       // a number of seconds, now in duration
  notSeconds,    // no finite number above 0
  pastDuration,  // a number above 0, but more nanoseconds than a duration holds (about 9.2e9 s)
};

// Reads text as a number of seconds above 0, a fraction allowed, into duration: rounded down to
// the nanosecond, and at least 1 ns. duration is unchanged unless the result is seconds.
SecondsText parseSeconds(std::string_view text, std::chrono::nanoseconds& duration);

}  // namespace velquor

#endif  // VELQUOR_HOST_SPEED_H_
