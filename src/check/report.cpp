/*
 * Turns one set of findings into a JSON text or a JUnit XML text, and puts a finished text into a
 * file. Both builders walk the obligations by index up to kObligationCount, so their entries come
 * in the same order, and both use the ignored set to keep tolerated breaches apart from the rest.
 * RunRegistry builds the texts first and writes them afterwards, asking isReplacedWhole whether a
 * target may also receive reports of progress.
 */
#include "check/report.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "host/escaping.h"
#include "host/junit_report.h"
#include "host/replaced_file.h"
#include "host/text.h"

namespace velquor {

namespace {

// The result is a bare number without a unit, so that reportJson can insert it unquoted: 1234567
// ns becomes 1.235.
std::string milliseconds(std::chrono::nanoseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double, std::milli>(time).count());
  return text;
}

}  // namespace

namespace {

// The entries of the obligations broken that are (or are not) in ignored, as the array's text.
std::string breachArray(const Findings& findings, const ObligationSet& ignored, bool wanted) {
  std::string text = "[";
  bool first = true;
  for (std::size_t i = 0; i < kObligationCount; ++i) {
    const Breach& breach = findings.breaches[i];
    // reportJson asks with wanted false for "broken" and true for "ignored", so a broken
    // obligation never appears in both arrays.
    if (breach.count == 0 || ignored.test(i) != wanted) continue;
    const auto obligation = static_cast<Obligation>(i);
    text += first ? "\n" : ",\n";
    text += "    {\"id\": " + jsonString(idOf(obligation)) +
            ", \"count\": " + std::to_string(breach.count) +
            ", \"first_packet\": " + std::to_string(breach.firstPacket) +
            ", \"message\": " + jsonString(breach.message) +
            ", \"manual\": " + jsonString(manualSectionOf(obligation)) + "}";
    first = false;
  }
  // Without an entry the array closes at once as []; otherwise the bracket goes on its own line,
  // in step with the line breaks put before the entries.
  return text + (first ? "]" : "\n  ]");
}

// Packets are counted from 1, so a firstPacket of 0 means that the breach came before any was
// placed.
std::string foundText(const Breach& breach) {
  return "broken " + plural(breach.count, "time") + ", first " +
         (breach.firstPacket == 0 ? std::string("before the first packet")
                                  : "after packet " + std::to_string(breach.firstPacket)) +
         ": " + breach.message;
}

}  // namespace

std::string reportJson(const Findings& findings, bool complete, const ObligationSet& ignored) {
  std::string text = std::string("{\n  \"complete\": ") + (complete ? "true" : "false") +
                     ",\n  \"packets\": " + std::to_string(findings.packets) +
                     ",\n  \"broken\": " + breachArray(findings, ignored, false) + ",\n";
  // The key depends on what is ignored, not on what was broken: with ids ignored but none of them
  // broken it is there with an empty array.
  if (ignored.any()) text += "  \"ignored\": " + breachArray(findings, ignored, true) + ",\n";
  const AckTimes& times = findings.acknowledgements;
  text += "  \"acknowledgement_ms\": ";
  if (times.getCount() == 0) {
    text += "{\"p50\": null, \"p99\": null, \"max\": null}";
  } else {
    text += "{\"p50\": " + milliseconds(times.percentile(0.5)) +
            ", \"p99\": " + milliseconds(times.percentile(0.99)) +
            ", \"max\": " + milliseconds(times.getLongest()) + "}";
  }
  return text + "\n}\n";
}

std::string reportJunit(const Findings& findings, bool complete, const ObligationSet& ignored) {
  JUnitSuite suite;
  suite.name = "VelquorPlantCheck";
  suite.properties = {{"packets", std::to_string(findings.packets)},
                      {"complete", complete ? "true" : "false"}};
  for (std::size_t i = 0; i < kObligationCount; ++i) {
    const auto obligation = static_cast<Obligation>(i);
    const Breach& breach = findings.breaches[i];
    JUnitCase c;
    c.name = idOf(obligation);
    // Tested before the count, so an ignored obligation is skipped even when broken and cannot
    // fail the suite; its message still tells what was found.
    if (ignored.test(i)) {
      c.outcome = JUnitCase::Outcome::skipped;
      c.message = "ignored: VELQUOR_CHECK_IGNORE names it; " +
                  (breach.count == 0 ? std::string("not broken") : foundText(breach));
    } else if (breach.count != 0) {
      c.outcome = JUnitCase::Outcome::failed;
      c.message = breach.message;
      c.details = std::string(idOf(obligation)) + ": " + foundText(breach) + "\nsee " +
                  manualSectionOf(obligation);
    }
    suite.cases.push_back(std::move(c));
  }
  JUnitCase ended;
  ended.name = "complete";
  if (!complete) {
    ended.outcome = JUnitCase::Outcome::failed;
    ended.message =
        "a run had not ended when this report was written: the logger was still running, or it "
        "hung, crashed or ended its process before the promise";
  }
  suite.cases.push_back(std::move(ended));
  return junitXml(suite);
}

bool isReplacedWhole(const std::string& path) {
  struct stat status {};
  // stat follows links, so the target's type decides. When stat fails for whatever reason the
  // answer is true, and the write that follows reports the problem.
  return ::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

Status writeReportFile(const std::string& path, const std::string& text) {
  return writeFileWhole(path, text);
}

}  // namespace velquor
