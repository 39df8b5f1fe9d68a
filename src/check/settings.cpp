#include "check/settings.h"

#include <cstdlib>

#include "host/replaced_file.h"
#include "host/speed.h"

namespace velquor {

bool readCheckSettings(CheckSettings& settings, std::string& error) {
  CheckSettings read;
  if (!readSpeedSetting(read.speed, error)) return false;
  if (const char* const timeout = std::getenv(kTimeoutVariable)) {
    if (parseSeconds(timeout, read.acknowledgementTimeout) != SecondsText::seconds) {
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
