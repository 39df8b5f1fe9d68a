#include "check/settings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "check/run_watch.h"
#include "host/replaced_file.h"
#include "host/text.h"

namespace velquor {

namespace {

// The timeout text's verdict: a timeout, no number of seconds a duration holds, or one below what
// the watch thread can enforce.
enum class TimeoutText { accepted, notSeconds, tooShort };

TimeoutText parseTimeout(std::string_view text, std::chrono::nanoseconds& timeout) {
  double seconds = 0.0;
  const char* const end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, seconds);
  if (text.empty() || failure != std::errc() || stop != end || !std::isfinite(seconds)) {
    return TimeoutText::notSeconds;
  }
  const double nanoseconds = seconds * 1e9;
  // 2^63, exactly a double; below it every double converts.
  if (!(nanoseconds < 9223372036854775808.0)) return TimeoutText::notSeconds;
  // The watch thread looks every kWatchInterval: a shorter timeout would be reported late by up to
  // several times itself, a timeout in name only.
  if (std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)) < RunWatch::kWatchInterval) {
    return TimeoutText::tooShort;
  }
  timeout = std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
  return TimeoutText::accepted;
}

}  // namespace

bool readCheckSettings(CheckSettings& settings, std::string& error) {
  CheckSettings read;
  if (!readSpeedSetting(read.speed, error)) return false;
  if (const char* const timeout = std::getenv(kTimeoutVariable)) {
    const TimeoutText verdict = parseTimeout(timeout, read.acknowledgementTimeout);
    if (verdict != TimeoutText::accepted) {
      error = std::string(kTimeoutVariable) + " is " + quoted(timeout, '\'') + ": ";
      if (verdict == TimeoutText::notSeconds) {
        error += "not a number of seconds that a duration holds";
      } else {
        error += "below " +
                 shortestDouble(std::chrono::duration<double>(RunWatch::kWatchInterval).count()) +
                 ", the smallest it accepts: the module looks every " +
                 std::to_string(RunWatch::kWatchInterval.count()) + " ms";
      }
      return false;
    }
  }
  if (const char* const report = std::getenv(kReportVariable)) {
    if (*report == '\0') {
      error = std::string(kReportVariable) + " is '': it names no file";
      return false;
    }
    read.reportPath = absolutePath(report);
  }
  settings = std::move(read);
  return true;
}

}  // namespace velquor
