/*
 * Builds the settings from the environment: speed, then timeout, then report path, ending at the
 * first refused value. An unset timeout or report keeps its default. The helpers turn the
 * timeout's text into nanoseconds and anchor a relative report path.
 */
#include "check/settings.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace velquor {

namespace {

bool parseTimeout(std::string_view text, std::chrono::nanoseconds& timeout) {
  double seconds = 0.0;
  const char* const end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, seconds);
  // A tail as in "10s" leaves stop short of end; from_chars also accepts inf and nan, hence
  // isfinite.
  if (text.empty() || failure != std::errc() || stop != end || !std::isfinite(seconds) ||
      !(seconds > 0.0)) {
    return false;
  }
  const double nanoseconds = seconds * 1e9;
  // 2^63, exactly a double; below it every double converts.
  if (!(nanoseconds < 9223372036854775808.0)) return false;
  // The cast truncates: 1e-10 seconds is 0.1 ns and would become 0, so 1 is the least.
  timeout =
      std::chrono::nanoseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(nanoseconds)));
  return true;
}

// path against the working folder now, so that a later change of folder does not move the report.
std::string absolute(const std::string& path) {
  if (path.front() == '/') return path;
  std::string folder(4096, '\0');
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return path;
    folder.resize(folder.size() * 2);
  }
  // Drops the padding from getcwd's NUL on, or it would end up inside the joined path.
  folder.resize(std::strlen(folder.c_str()));
  return folder + (folder == "/" ? "" : "/") + path;
}

}  // namespace

bool readCheckSettings(CheckSettings& settings, std::string& error) {
  // Filled apart, so that a refusal leaves the caller's settings unchanged.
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
    // absolute() calls front(), which needs a path that is not empty.
    if (*report == '\0') {
      error = std::string(kReportVariable) + " is '': it names no file";
      return false;
    }
    read.reportPath = absolute(report);
  }
  settings = std::move(read);
  return true;
}

}  // namespace velquor
