#include "check/settings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/replaced_file.h"

namespace velquor {

namespace {

bool parseTimeout(std::string_view text, std::chrono::nanoseconds& timeout) {
  double seconds = 0.0;
  const char* const end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, seconds);
  if (text.empty() || failure != std::errc() || stop != end || !std::isfinite(seconds) ||
      !(seconds > 0.0)) {
    return false;
  }
  const double nanoseconds = seconds * 1e9;
  // 2^63, exactly a double; below it every double converts.
  if (!(nanoseconds < 9223372036854775808.0)) return false;
  timeout =
      std::chrono::nanoseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(nanoseconds)));
  return true;
}

}  // namespace

bool readCheckSettings(CheckSettings& settings, std::string& error) {
  CheckSettings read;
  if (!readSpeedSetting(read.speed, error)) return false;
  if (const char* const timeout = std::getenv(kTimeoutVariable)) {
    if (!parseTimeout(timeout, read.acknowledgementTimeout)) {
      error = std::string(kTimeoutVariable) + " is '" + timeout +
              "': not a number of seconds above 0 that a duration holds";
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
