// VELQUOR_SPEED: the speed (host/speed.h) that the logger's environment sets for a test module.
// The replay and checking modules read it at preparation; the emulator never does.
#ifndef VELQUOR_REPLAY_SPEED_H_
#define VELQUOR_REPLAY_SPEED_H_

#include <chrono>

#include "host/result.h"
#include "host/speed.h"

namespace velquor {

// The environment variable, and the longest wait a module draws (the emulator's 3000 ms), which
// every accepted factor must be able to scale into a duration.
inline constexpr const char* kSpeedVariable = "VELQUOR_SPEED";
inline constexpr std::chrono::milliseconds kLongestDrawnWait{3000};

// The speed the environment gives: recorded when VELQUOR_SPEED is not set. A failure, its text
// one line without a line end that names the variable and its value (bytes outside printable
// ASCII escaped, as host/text.h's quoted writes them), when the value is not a speed
// (parseSpeed), or a factor so small that kLongestDrawnWait divided by it would not fit in a
// duration (1e-300). Reads the environment: call it on the thread that prepares, while no other
// thread changes the environment.
Result<Speed> readSpeedSetting();

}  // namespace velquor

#endif  // VELQUOR_REPLAY_SPEED_H_
