/*
 * Compares a capture of sent packets with a logger's recording and renders the one
 * RecordingCheckResult as a summary line, as JSON and as JUnit XML. verifyRecording drives the
 * rest: it refuses unusable arguments and targets first, then runs checkRecording, whose callback
 * prints findings while the comparison is still going on, and writes the reports last. A refusal
 * or a failed comparison returns before any report is written, whereas a report that cannot be
 * written does not keep the other from being tried.
 */
#include "modes/verify.h"

#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <exception>
#include <string_view>
#include <vector>

#include "host/escaping.h"
#include "host/junit_report.h"
#include "host/replaced_file.h"
#include "host/text.h"
#include "output/output.h"
#include "result.h"
#include "velquor/capture.h"

namespace velquor::logger {

namespace {

constexpr const char* kPrefix = "plant-logger verify: ";

// The faults follow the counts as id and number, parted by commas: findings a with count 3 and b
// with count 1 end the line in "a 3, b 1". The same text serves standard error and the JUnit
// summary property.
std::string summaryOf(const RecordingCheckResult& result) {
  std::string text = plural(result.sent, "packet") + " sent";
  if (result.undecodable != 0) {
    text += " (" + std::to_string(result.undecodable) + " undecodable, expected in no recording)";
  }
  text += ", " + std::to_string(result.recorded) + " recorded; ";
  if (result.clean()) return text + "no fault";
  for (std::size_t i = 0; i < result.faults.size(); ++i) {
    const RecordingFinding& finding = result.faults[i];
    text += (i == 0 ? "" : ", ") + std::string(recordingFaultId(finding.fault)) + " " +
            std::to_string(finding.count);
  }
  return text;
}

// Where a report goes: standard output, or a file replaced whole.
struct ReportTarget {
  std::string path;
  std::string what;  // "the report", "the JUnit report"
};

bool isDash(const std::string& path) { return path == "-"; }

// Refuses a report onto SENT or RECORDED, and one whose file cannot be written, before the
// comparison, which may take long.
Status checkTarget(const ReportTarget& target, const VerifyOptions& options) {
  // An empty path means the report was not asked for, and "-" replaces no file, so neither has
  // anything to check.
  if (target.path.empty() || isDash(target.path)) return {};
  const std::optional<FileIdentity> identity = identityOf(target.path);
  for (const auto& [input, role] : {std::pair{options.sent, "the capture SENT"},
                                    std::pair{options.recorded, "the recording RECORDED"}}) {
    if (isDash(input)) continue;
    const std::optional<FileIdentity> other = identityOf(input);
    // Compares the files' identities, not their spelled paths. If either identity is unknown the
    // pair is passed over and the write check below decides. A character device is exempt, so
    // /dev/null can be input and target at once.
    if (identity && other && *identity == *other && !identity->characterDevice) {
      return refuse(std::string(kPrefix) + "refusing to write " + target.what + " to " +
                    target.path + ": it is " + role);
    }
  }
  if (const Status writable = FileReplacement::check(target.path); !writable.ok()) {
    return fail(std::string(kPrefix) + "cannot write " + target.what + " to " + target.path + ": " +
                writable.getFailure().text);
  }
  return {};
}

Status writeTarget(const ReportTarget& target, const std::string& text) {
  if (target.path.empty()) return {};
  if (isDash(target.path)) {
    OutputFile out;
    // The duplicate lets out be closed below while the process keeps its own descriptor 1.
    out.adopt(::dup(STDOUT_FILENO), "standard output");
    const bool written = out.write(text);
    // Taken before close(), so that the reason reported is the write's own.
    const int error = out.getError();
    out.close();
    if (written) return {};
    return fail(std::string(kPrefix) + "cannot write " + target.what +
                " to standard output: " + systemReason(error));
  }
  // A FIFO is waited for until a reader opens it; Ctrl-C ends the wait as it ends the process.
  const auto waitForReader = [] {
    ::poll(nullptr, 0, 100);
    // Always true, so the wait itself sets no time limit; the poll on no descriptors serves only
    // as a 100 ms sleep between tries.
    return true;
  };
  if (const Status written = writeFileWhole(target.path, text, waitForReader); !written.ok()) {
    return fail(std::string(kPrefix) + "cannot write " + target.what + " to " + target.path + ": " +
                written.getFailure().text);
  }
  return {};
}

}  // namespace

std::string verifyReportJson(const RecordingCheckResult& result) {
  std::string text = "{\n  \"sent\": " + std::to_string(result.sent) +
                     ",\n  \"undecodable\": " + std::to_string(result.undecodable) +
                     ",\n  \"recorded\": " + std::to_string(result.recorded) + ",\n  \"faults\": [";
  for (std::size_t i = 0; i < result.faults.size(); ++i) {
    const RecordingFinding& finding = result.faults[i];
    // The separator goes before each entry, so the last one leaves no trailing comma, which JSON
    // forbids.
    text += i == 0 ? "\n" : ",\n";
    text += "    {\"id\": " + jsonString(recordingFaultId(finding.fault)) +
            ", \"count\": " + std::to_string(finding.count) +
            ", \"first_packet\": " + std::to_string(finding.firstPacket) +
            ", \"message\": " + jsonString(finding.message) + "}";
  }
  text += result.faults.empty() ? "],\n" : "\n  ],\n";
  text += "  \"largest_difference\": ";
  // JSON has no NaN or infinity, so a non-finite difference is written as null, just like an
  // absent one.
  const bool known = result.largestDifference && std::isfinite(*result.largestDifference);
  text += known ? shortestDouble(*result.largestDifference) : std::string("null");
  return text + "\n}\n";
}

std::string verifyJunitXml(const RecordingCheckResult& result) {
  JUnitSuite suite;
  suite.name = "plant-logger verify";
  suite.properties = {{"summary", summaryOf(result)}};
  // Walks all ids, not just the findings, so a report names the same cases whatever was found. The
  // cast relies on the enum's values running from 0 without gaps.
  for (std::size_t i = 0; i < kRecordingFaultCount; ++i) {
    const auto fault = static_cast<RecordingFault>(i);
    JUnitCase& test = suite.cases.emplace_back();
    test.name = recordingFaultId(fault);
    for (const RecordingFinding& finding : result.faults) {
      if (finding.fault != fault) continue;
      test.outcome = JUnitCase::Outcome::failed;
      test.message = finding.message;
      test.details = std::to_string(finding.count) + " found; the first in packet " +
                     std::to_string(finding.firstPacket) + ": " + finding.message;
    }
  }
  return junitXml(suite);
}

int verifyRecording(const VerifyOptions& options) {
  failWritesPastTheSizeLimit();
  const ReportTarget report{options.report, "the report"};
  const ReportTarget junit{options.junit, "the JUnit report"};
  // Also catches "-" given twice, which would run JSON and XML together on standard output.
  if (!report.path.empty() && report.path == junit.path) {
    // Qualified because the local variable report hides the function of that name.
    return velquor::logger::report(
        refuse(std::string(kPrefix) + "--report and --junit name one file, " + report.path));
  }
  // Without this the check would sit waiting for someone to type a recording.
  if (isDash(options.recorded) && ::isatty(STDIN_FILENO) == 1) {
    return velquor::logger::report(
        fail(std::string(kPrefix) +
             "standard input: is a terminal, not a recording (plant-logger verify sent.vqc - < "
             "rec.csv)"));
  }
  for (const ReportTarget* target : {&report, &junit}) {
    if (Status ready = checkTarget(*target, options); !ready.ok()) {
      return velquor::logger::report(ready.getFailure());
    }
  }
  const RecordingCheckOptions& check = options.check;
  RecordingCheckResult result;
  try {
    result =
        checkRecording(options.sent, options.recorded, check, [](const RecordingFinding& first) {
          printLine(std::string(kPrefix) + recordingFaultId(first.fault) + ": " + first.message);
        });
  } catch (const std::bad_alloc&) {
    // Must come before the std::exception handler, which would otherwise catch it too; running out
    // of memory is left to the caller.
    throw;
  } catch (const std::exception& failure) {
    return velquor::logger::report(fail(std::string(kPrefix) + failure.what()));
  }
  printLine(std::string(kPrefix) + summaryOf(result));
  // The reports are written for a faulty recording as well. A failed write replaces this status,
  // and if both writes fail the JUnit one's status is returned.
  int status = result.clean() ? 0 : kExitFailure;
  if (Status written = writeTarget(report, verifyReportJson(result)); !written.ok()) {
    status = velquor::logger::report(written.getFailure());
  }
  if (Status written = writeTarget(junit, verifyJunitXml(result)); !written.ok()) {
    status = velquor::logger::report(written.getFailure());
  }
  return status;
}

}  // namespace velquor::logger
