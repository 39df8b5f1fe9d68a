// plant-logger verify SENT RECORDED: did a logger record what the plant sent? Compares the
// capture SENT with the logger's recording RECORDED (velquor/recording_check.h) and says each
// fault found under its id: its first occurrence one line on standard error as it is found,
// later ones counted, then a summary line; --report writes the findings as JSON
// (schema/VelquorRecordingCheckReport.schema.json), --junit as JUnit XML, one test case per id.
// Standard output stays empty.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_VERIFY_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_VERIFY_H_

#include <string>

#include "modes/options.h"
#include "velquor/recording_check.h"

namespace velquor::logger {

// The JSON report and the JUnit XML of what a check found, as --report and --junit write them.
std::string verifyReportJson(const RecordingCheckResult& result);
std::string verifyJunitXml(const RecordingCheckResult& result);

// The whole mode. Returns the exit status: 0 when the recording holds what was sent, 1 when a
// fault is found or a file cannot be read or written (a line names it).
int verifyRecording(const VerifyOptions& options);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_VERIFY_H_
