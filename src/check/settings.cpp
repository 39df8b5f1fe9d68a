#include "check/settings.h"

#include <cstdlib>

#include "check/run_watch.h"
#include "host/replaced_file.h"
#include "host/speed.h"
#include "host/text.h"

namespace velquor {

bool readCheckSettings(CheckSettings& settings, std::string& error) {
  CheckSettings read;
  if (!readSpeedSetting(read.speed, error)) return false;
  if (const char* const timeout = std::getenv(kTimeoutVariable)) {
    const SecondsText verdict = parseSeconds(timeout, read.acknowledgementTimeout);
    // The watch thread looks every kWatchInterval: a shorter timeout would be reported late by up
    // to several times itself, a timeout in name only.
    const bool tooShort =
        verdict == SecondsText::seconds && read.acknowledgementTimeout < RunWatch::kWatchInterval;
    if (verdict != SecondsText::seconds || tooShort) {
      error = std::string(kTimeoutVariable) + " is " + quoted(timeout, '\'') + ": ";
      if (!tooShort) {
        error += "not a number of seconds above 0 that a duration holds";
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
