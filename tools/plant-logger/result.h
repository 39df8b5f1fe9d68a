// plant-logger's side of how its code fails (host/result.h: a step returns a Result, the value
// it made or a Failure): the exit statuses, a refusal, and the one way a mode reports a failure
// it gives up on, once, on standard error (report). Notices that do not end a step (a packet
// that cannot be decoded, a write that failed during a run, a key's answer) are printed when
// they happen (printLine).
//
// Plain values; any thread may use its own.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_RESULT_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_RESULT_H_

#include <string>
#include <string_view>
#include <utility>

#include "host/result.h"

namespace velquor::logger {

// Exit codes: 0 success, 1 a failure (module, preparation, output, undecodable packet), 2 a
// bad command line or an output that would overwrite the configuration or the module; a run
// stopped by SIGINT or SIGTERM ends with 128 and the signal's number, after its summary.
constexpr int kExitFailure = kFailureStatus;
constexpr int kExitUsage = 2;

// A failure with status kExitUsage: the command line asked for what must not be done.
inline Failure refuse(std::string line) { return {kExitUsage, std::move(line)}; }

// Appends line to failure's text as a line of its own, after ending the text's last line (an
// empty text stands for one empty line, as report prints it).
void addLine(Failure& failure, std::string_view line);

// Writes failure's text to standard error, ending in a line end, and returns its status.
int report(const Failure& failure);

// Writes line and a line end to standard error at once.
void printLine(std::string_view line);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_RESULT_H_
