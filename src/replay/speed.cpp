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

Result<Speed> readSpeedSetting() {
  const char* const value = std::getenv(kSpeedVariable);
  if (value == nullptr) return Speed::recorded();
  Result<Speed> read = parseSpeed(value);
  if (read.ok() && scalesLongestWait(read.getValue())) return read;
  const std::string reason =
      read.ok() ? "a factor this small would make a wait of 3000 ms longer than a duration holds"
                : read.getFailure().text;
  return fail(std::string(kSpeedVariable) + " is " + quoted(value, '\'') + ": " + reason);
}

}  // namespace velquor
