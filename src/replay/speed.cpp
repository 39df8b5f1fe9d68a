#include "replay/speed.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "format/checked_time.h"
#include "host/text.h"

namespace velquor {

std::chrono::nanoseconds Speed::scale(std::chrono::nanoseconds wait) const {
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

bool parseSpeed(std::string_view text, Speed& speed, std::string& reason) {
  if (text == "recorded") {
    speed = Speed::recorded();
    return true;
  }
  if (text == "max") {
    speed = Speed::max();
    return true;
  }
  double factor = 0.0;
  const char* const end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, factor);
  if (text.empty() || failure != std::errc() || stop != end || !std::isfinite(factor) ||
      !(factor > 0.0)) {
    reason = "not recorded, max or a factor above 0";
    return false;
  }
  // The longest drawn wait must shrink or grow into a duration; a recorded gap longer than that
  // saturates instead, as every capture time does.
  const double longest =
      static_cast<double>(std::chrono::nanoseconds(kLongestDrawnWait).count()) / factor;
  if (!(longest < static_cast<double>(std::chrono::nanoseconds::max().count()))) {
    reason = "a factor this small would make a wait of 3000 ms longer than a duration holds";
    return false;
  }
  speed = Speed::times(factor);
  return true;
}

bool readSpeedSetting(Speed& speed, std::string& error) {
  const char* const value = std::getenv(kSpeedVariable);
  if (value == nullptr) {
    speed = Speed::recorded();
    return true;
  }
  std::string reason;
  if (parseSpeed(value, speed, reason)) return true;
  error = std::string(kSpeedVariable) + " is " + quoted(value, '\'') + ": " + reason;
  return false;
}

}  // namespace velquor
