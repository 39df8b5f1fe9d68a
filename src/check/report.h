// The checking module's JSON report: what it found over every run since it was loaded, in the
// shape of schema/VelquorPlantCheckReport.schema.json:
//   {"complete": true or false,
//    "packets": N,
//    "broken": [{"id": "...", "count": n, "first_packet": k, "message": "...",
//                "manual": "docs/guide.md#..."}],
//    "ignored": [entries as in broken],
//    "acknowledgement_ms": {"p50": x, "p99": y, "max": z}}
// complete says whether every run started had ended when it was written: false from the
// preparation on, true only once the last run on has reached its promise. broken lists only the
// obligations broken and not ignored, in the ids' order; ignored, there only when some id is
// ignored, those broken and ignored; the times are null when no packet was placed. The file
// is written whole or not at all: to a temporary file beside it, renamed over it once complete,
// so a reader never sees part of one.
//
// No state; any thread may call these, one write per path at a time (RunRegistry sees to it).
#ifndef VELQUOR_CHECK_REPORT_H_
#define VELQUOR_CHECK_REPORT_H_

#include <string>
#include <string_view>

#include "check/obligations.h"
#include "host/result.h"

namespace velquor {

// The report's text, ending in a line end.
std::string reportJson(const Findings& findings, bool complete, const ObligationSet& ignored = {});

// The same findings as JUnit XML (host/junit_report.h), the suite VelquorPlantCheck: a test case
// per id in the ids' order, failed when broken (the message, and the count, first packet and
// manual section), skipped when ignored (saying so, and what was found of it), passed otherwise;
// then the case "complete", failed while a run had not ended. The properties give packets and
// complete.
std::string reportJunit(const Findings& findings, bool complete, const ObligationSet& ignored);

// Whether path, through its links, names a file that writeReportFile replaces whole (a regular
// file, or none yet), not one it writes into (a FIFO, a terminal, /dev/stderr), where every
// report written would follow the one before.
bool isReplacedWhole(const std::string& path);

// Writes text to path: a link is followed (and stays a link), a file that exists and is no
// regular file (a FIFO, /dev/stderr) is written directly (a FIFO only when a reader has it open),
// and anything else through a temporary file in the same folder, which takes the permissions of
// the file it replaces (else those a new file gets) and is renamed over it. A failure, its text
// the reason (no line end, the system's words last), when that fails; nothing is left
// behind then but what was there before.
Status writeReportFile(const std::string& path, const std::string& text);

}  // namespace velquor

#endif  // VELQUOR_CHECK_REPORT_H_
