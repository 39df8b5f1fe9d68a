#include "check/settings.h"

#include <algorithm>
#include <cstdlib>

#include "check/run_watch.h"
#include "host/replaced_file.h"
#include "host/speed.h"
#include "host/text.h"

namespace velquor {

namespace {

// The file a report variable names, made absolute, empty when the variable is unset; a failure
// when it names none.
Result<std::string> readReportPath(const char* variable) {
  const char* const value = std::getenv(variable);
  if (value == nullptr) return std::string();
  if (*value == '\0') return fail(std::string(variable) + " is '': it names no file");
  return absolutePath(value);
}

Result<ObligationSet> readIgnored() {
  ObligationSet ignored;
  const char* const value = std::getenv(kIgnoreVariable);
  if (value == nullptr || *value == '\0') return ignored;
  const std::string_view list = value;
  for (std::size_t start = 0;;) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view id = list.substr(start, comma - start);
    Obligation obligation{};
    if (!obligationNamed(id, obligation)) {
      std::string line =
          std::string(kIgnoreVariable) + " is " + quoted(list, '\'') + ": " +
          (id.empty() ? std::string("an id is empty") : quoted(id, '\'') + " is no id") +
          "; the ids are ";
      for (std::size_t i = 0; i < kObligationCount; ++i) {
        line += (i == 0 ? "" : ", ") + std::string(idOf(static_cast<Obligation>(i)));
      }
      return fail(std::move(line));
    }
    ignored.set(static_cast<std::size_t>(obligation));
    if (comma == list.size()) return ignored;
    start = comma + 1;
  }
}

// Whether the process is aborted at the first breach: false for report or when unset.
Result<bool> readAction() {
  const char* const value = std::getenv(kActionVariable);
  if (value == nullptr) return false;
  const std::string_view action = value;
  if (action != "report" && action != "abort") {
    return fail(std::string(kActionVariable) + " is " + quoted(action, '\'') +
                ": not report or abort");
  }
  return action == "abort";
}

}  // namespace

Result<CheckSettings> readCheckSettings() {
  CheckSettings read;
  const Result<Speed> speed = readSpeedSetting();
  if (!speed.ok()) return speed.getFailure();
  read.speed = speed.getValue();
  if (const char* const timeout = std::getenv(kTimeoutVariable)) {
    const SecondsText verdict = parseSeconds(timeout, read.acknowledgementTimeout);
    // The watch thread looks every kWatchInterval: a shorter timeout would be reported late by up
    // to several times itself, a timeout in name only.
    const bool tooShort =
        verdict == SecondsText::seconds && read.acknowledgementTimeout < RunWatch::kWatchInterval;
    if (verdict != SecondsText::seconds || tooShort) {
      std::string line = std::string(kTimeoutVariable) + " is " + quoted(timeout, '\'') + ": ";
      if (!tooShort) {
        line += "not a number of seconds above 0 that a duration holds";
      } else {
        line += "below " +
                shortestDouble(std::chrono::duration<double>(RunWatch::kWatchInterval).count()) +
                ", the smallest it accepts: the module looks every " +
                std::to_string(RunWatch::kWatchInterval.count()) + " ms";
      }
      return fail(std::move(line));
    }
  }
  Result<std::string> reportPath = readReportPath(kReportVariable);
  if (!reportPath.ok()) return reportPath.getFailure();
  read.reportPath = std::move(reportPath.getValue());
  const Result<ObligationSet> ignored = readIgnored();
  if (!ignored.ok()) return ignored.getFailure();
  read.ignored = ignored.getValue();
  const Result<bool> abortAtFirstBreach = readAction();
  if (!abortAtFirstBreach.ok()) return abortAtFirstBreach.getFailure();
  read.abortAtFirstBreach = abortAtFirstBreach.getValue();
  Result<std::string> junitPath = readReportPath(kJunitVariable);
  if (!junitPath.ok()) return junitPath.getFailure();
  read.junitPath = std::move(junitPath.getValue());
  return read;
}

}  // namespace velquor
