// Speed: how fast a test module plays what it sends, set by the logger's environment as
// VELQUOR_SPEED: "recorded" (the default: recorded gaps and drawn waits as they are), "max" (no
// gap and no wait at all: as fast as the logger acknowledges) or a factor above 0 ("2" is twice
// as fast, "0.5" half as fast). The replay and checking modules read it at preparation; the
// emulator never does. A speed changes only how long things take, never what is sent.
//
// A plain value; any thread may use one.
#ifndef VELQUOR_REPLAY_SPEED_H_
#define VELQUOR_REPLAY_SPEED_H_

#include <chrono>
#include <string>
#include <string_view>

namespace velquor {

class Speed {
 public:
  static constexpr Speed recorded() { return Speed(1.0); }
  static constexpr Speed max() { return Speed(0.0); }
  // Requires a finite factor above 0 (parseSpeed checks a text's). 1 is recorded.
  static constexpr Speed times(double factor) { return Speed(factor); }

  constexpr bool isRecorded() const { return factor == 1.0; }
  constexpr bool isMax() const { return factor == 0.0; }

  // wait at this speed: wait divided by the factor, the longest duration when that does not fit
  // in one; nothing at max.
  std::chrono::nanoseconds scale(std::chrono::nanoseconds wait) const;

  // The text it was read from would read as this again: "recorded", "max" or the factor.
  std::string describe() const;

 private:
  explicit constexpr Speed(double factor) : factor(factor) {}

  double factor;  // 0 for max; otherwise above 0, finite
};

// The environment variable, and the longest wait a module draws (the emulator's 3000 ms), which
// every accepted factor must be able to scale into a duration.
inline constexpr const char* kSpeedVariable = "VELQUOR_SPEED";
inline constexpr std::chrono::milliseconds kLongestDrawnWait{3000};

// Reads text as a speed. False, with reason set to what is wrong with it (no line end, no
// variable name), when it is none of "recorded", "max" and a finite factor above 0, or a factor
// so small that kLongestDrawnWait divided by it would not fit in a duration (1e-300).
bool parseSpeed(std::string_view text, Speed& speed, std::string& reason);

// The speed the environment gives: recorded when VELQUOR_SPEED is not set. False, with error set
// to one line without a line end that names the variable and its value (bytes outside printable
// ASCII escaped, as host/text.h's quoted writes them), when the value is not a
// speed. Reads the environment: call it on the thread that prepares, while no other thread
// changes the environment.
bool readSpeedSetting(Speed& speed, std::string& error);

}  // namespace velquor

#endif  // VELQUOR_REPLAY_SPEED_H_
