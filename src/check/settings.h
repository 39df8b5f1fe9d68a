// CheckSettings: what the logger's environment asks of the checking module, read by its
// preparation entry point on the logger's thread:
//   VELQUOR_SPEED          the speed (replay/speed.h); recorded when unset
//   VELQUOR_CHECK_TIMEOUT  seconds, a fraction allowed, after which a packet counts as not
//                          acknowledged; 10 when unset, and at least the watch thread's interval
//                          (RunWatch::kWatchInterval), which no shorter timeout could be kept to
//   VELQUOR_CHECK_REPORT   the file the JSON report goes to; none when unset
//   VELQUOR_CHECK_IGNORE   ids, separated by commas, whose breaches are counted as ignored, not
//                          broken; none when unset or empty
//   VELQUOR_CHECK_ACTION   report (when unset), or abort: the process is aborted at the first
//                          breach of an id not ignored, once its line and the reports are out
//   VELQUOR_CHECK_JUNIT    the file the JUnit XML report goes to; none when unset
// A start takes a copy of the speed, the timeout and the ids ignored with it, so a later
// preparation changes only later runs.
#ifndef VELQUOR_CHECK_SETTINGS_H_
#define VELQUOR_CHECK_SETTINGS_H_

#include <chrono>
#include <string>

#include "check/obligations.h"
#include "host/result.h"
#include "replay/speed.h"

namespace velquor {

inline constexpr const char* kTimeoutVariable = "VELQUOR_CHECK_TIMEOUT";
inline constexpr const char* kReportVariable = "VELQUOR_CHECK_REPORT";
inline constexpr const char* kIgnoreVariable = "VELQUOR_CHECK_IGNORE";
inline constexpr const char* kActionVariable = "VELQUOR_CHECK_ACTION";
inline constexpr const char* kJunitVariable = "VELQUOR_CHECK_JUNIT";

struct CheckSettings {
  Speed speed = Speed::recorded();
  std::chrono::nanoseconds acknowledgementTimeout = std::chrono::seconds(10);
  // Absolute (made so against the working folder at preparation), or empty for no report.
  std::string reportPath;
  ObligationSet ignored;
  bool abortAtFirstBreach = false;
  // As reportPath, for the JUnit report.
  std::string junitPath;
};

// Reads the six variables. A failure, its text one line without a line end that names the first
// variable whose value is refused and the value (its bytes outside printable ASCII escaped, so that
// the line stays one), when a speed is none (replay/speed.h), a timeout is no number of seconds
// that a duration holds or is below the watch interval, a report file is named by an empty text, an
// id to ignore is none (the line names it and the ids), or an action is neither report nor abort.
// Call it while no other thread changes the environment.
Result<CheckSettings> readCheckSettings();

}  // namespace velquor

#endif  // VELQUOR_CHECK_SETTINGS_H_
