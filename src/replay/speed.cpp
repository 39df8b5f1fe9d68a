#include "replay/speed.h"

#include <cstdlib>

#include "host/text.h"

namespace velquor {

namespace {

// The longest drawn wait must shrink or grow into a duration; a recorded gap longer than that
// saturates instead, as every capture time does.
bool scalesLongestWait(Speed speed) {
  if (speed.isMax()) return true;
  const double longest =
      static_cast<double>(std::chrono::nanoseconds(kLongestDrawnWait).count()) / speed.getFactor();
  return longest < static_cast<double>(std::chrono::nanoseconds::max().count());
}

}  // namespace

bool readSpeedSetting(Speed& speed, std::string& error) {
  const char* const value = std::getenv(kSpeedVariable);
  if (value == nullptr) {
    speed = Speed::recorded();
    return true;
  }
  Speed read = Speed::recorded();
  std::string reason;
  if (parseSpeed(value, read, reason)) {
    if (scalesLongestWait(read)) {
      speed = read;
      return true;
    }
    reason = "a factor this small would make a wait of 3000 ms longer than a duration holds";
  }
  error = std::string(kSpeedVariable) + " is " + quoted(value, '\'') + ": " + reason;
  return false;
}

}  // namespace velquor
