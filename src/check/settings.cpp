#include "check/settings.h"

#include <algorithm>
#include <cstdlib>

#include "check/run_watch.h"
#include "host/replaced_file.h"
#include "host/speed.h"
#include "host/text.h"

namespace velquor {

namespace {

// The file a report variable names, made absolute; false with error set when it names none.
bool readReportPath(const char* variable, std::string& path, std::string& error) {
  const char* const value = std::getenv(variable);
  if (value == nullptr) return true;
  if (*value == '\0') {
    error = std::string(variable) + " is '': it names no file";
    return false;
  }
  path = absolutePath(value);
  return true;
}

bool readIgnored(ObligationSet& ignored, std::string& error) {
  const char* const value = std::getenv(kIgnoreVariable);
  if (value == nullptr || *value == '\0') return true;
  const std::string_view list = value;
  for (std::size_t start = 0;;) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view id = list.substr(start, comma - start);
    Obligation obligation{};
    if (!obligationNamed(id, obligation)) {
      error = std::string(kIgnoreVariable) + " is " + quoted(list, '\'') + ": " +
              (id.empty() ? std::string("an id is empty") : quoted(id, '\'') + " is no id") +
              "; the ids are ";
      for (std::size_t i = 0; i < kObligationCount; ++i) {
        error += (i == 0 ? "" : ", ") + std::string(idOf(static_cast<Obligation>(i)));
      }
      return false;
    }
    ignored.set(static_cast<std::size_t>(obligation));
    if (comma == list.size()) return true;
    start = comma + 1;
  }
}

bool readAction(bool& abortAtFirstBreach, std::string& error) {
  const char* const value = std::getenv(kActionVariable);
  if (value == nullptr) return true;
  const std::string_view action = value;
  if (action != "report" && action != "abort") {
    error = std::string(kActionVariable) + " is " + quoted(action, '\'') + ": not report or abort";
    return false;
  }
  abortAtFirstBreach = action == "abort";
  return true;
}

}  // namespace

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
  if (!readReportPath(kReportVariable, read.reportPath, error) ||
      !readIgnored(read.ignored, error) || !readAction(read.abortAtFirstBreach, error) ||
      !readReportPath(kJunitVariable, read.junitPath, error)) {
    return false;
  }
  settings = std::move(read);
  return true;
}

}  // namespace velquor
