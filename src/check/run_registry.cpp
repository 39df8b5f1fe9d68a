#include "check/run_registry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

#include "check/report.h"
#include "check/scenario_tally.h"
#include "check/settings.h"
#include "host/text.h"

namespace velquor {

namespace {

std::string afterPacket(std::uint64_t packet) {
  return packet == 0 ? "before the first packet" : "after packet " + std::to_string(packet);
}

// Polls until run's summary is out; false after a second.
bool awaitReport(const RunWatch& run) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!run.isReported()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// VELQUOR_CHECK_ACTION=abort: the process ends here, on the thread that found the breach, so
// that a debugger or a core shows where the logger stood.
[[noreturn]] void abortProcess(Obligation obligation) noexcept {
  try {
    RunWatch::writeErrorLine(std::string("VelquorPlantCheck: aborting the process at ") +
                             idOf(obligation) + ", as " + kActionVariable + "=abort asks");
  } catch (...) {
  }
  std::abort();
}

}  // namespace

RunRegistry& runRegistry() {
  static RunRegistry* const registry = new RunRegistry();
  return *registry;
}

Status RunRegistry::prepare(const CheckSettings& settings) {
  {
    const std::lock_guard<std::mutex> guard(mutex);
    reportPath = settings.reportPath;
    junitPath = settings.junitPath;
    ignored = settings.ignored;
  }
  abortAtFirstBreach.store(settings.abortAtFirstBreach);
  const ReportWrites written = writeReport(nullptr, false, false);
  // A FIFO or a device gets the reports of the ends only; whether it can be written is all that
  // can be known of it now.
  const auto writable = [](const char* variable, const std::string& path, const char* what,
                           const Status& write) -> Status {
    if (!write.ok()) return fail(std::string(variable) + ": " + write.getFailure().text);
    if (!path.empty() && !isReplacedWhole(path) && ::access(path.c_str(), W_OK) != 0) {
      return fail(std::string(variable) + ": cannot write the " + what + " " + quoted(path, '\'') +
                  ": " + systemReason(errno));
    }
    return {};
  };
  if (Status report = writable(kReportVariable, settings.reportPath, "report", written.report);
      !report.ok()) {
    return report;
  }
  return writable(kJunitVariable, settings.junitPath, "JUnit report", written.junit);
}

std::shared_ptr<RunWatch> RunRegistry::add(const ControlData* block,
                                           std::chrono::nanoseconds acknowledgementTimeout,
                                           const ObligationSet& ignoredInRun) {
  auto run = std::make_shared<RunWatch>(block, acknowledgementTimeout, ignoredInRun);
  // The registry is never destroyed, and the listener lives in the run it names.
  run->setFirstBreachListener(
      [this, watched = run.get()](Obligation obligation) { breachFound(*watched, obligation); });
  {
    const std::lock_guard<std::mutex> guard(mutex);
    live.push_back(run);
  }
  writeReportOrSay(nullptr, false);
  return run;
}

void RunRegistry::forget(const std::shared_ptr<RunWatch>& run) {
  const std::lock_guard<std::mutex> guard(mutex);
  live.erase(std::remove(live.begin(), live.end(), run), live.end());
}

std::shared_ptr<RunWatch> RunRegistry::runOver(const ControlData* block) const {
  const std::lock_guard<std::mutex> guard(mutex);
  for (const auto& run : live) {
    if (run->getBlock() == block && !run->isAtItsEnd()) return run;
  }
  return nullptr;
}

RunRegistry::ReportWrites RunRegistry::writeReport(const Summing* summing, bool mayBeComplete,
                                                   bool last) {
  const std::lock_guard<std::mutex> writing(reportMutex);
  std::string path;
  std::string text;
  std::string junit;
  std::string junitText;
  {
    const std::lock_guard<std::mutex> guard(mutex);
    if (summing != nullptr) {
      endedFindings.merge(summing->found);
      if (!summing->ended) someRunUnended = true;
    }
    path = reportPath;
    junit = junitPath;
    Findings all = endedFindings;
    bool anyOn = false;
    for (const auto& other : live) {
      if (summing != nullptr && other.get() == &summing->run) continue;
      all.merge(other->snapshot());
      anyOn = true;
    }
    const bool complete = !last && mayBeComplete && !anyOn && !someRunUnended;
    if (!path.empty()) text = withScenario(reportJson(all, complete, ignored));
    if (!junit.empty()) junitText = reportJunit(all, complete, ignored);
  }
  // A report while runs are on (none summed up, none complete) replaces a file, never follows
  // the one before in a stream.
  const bool progress = summing == nullptr && !mayBeComplete && !last;
  const auto write = [progress](const std::string& target, const std::string& content,
                                const char* what) -> Status {
    if (target.empty() || (progress && !isReplacedWhole(target))) return {};
    const Status written = writeReportFile(target, content);
    if (written.ok()) return {};
    return fail(std::string("cannot write the ") + what + " " + quoted(target, '\'') + ": " +
                written.getFailure().text);
  };
  ReportWrites written{write(path, text, "report"), write(junit, junitText, "JUnit report")};
  if (summing != nullptr) {
    // Only now does the run leave the live ones, with reportMutex still held, so that no report
    // counts it twice or not at all: the detach clean-up waits for a run it finds there, so the
    // process does not end in the middle of its report.
    const std::lock_guard<std::mutex> guard(mutex);
    live.erase(std::remove_if(live.begin(), live.end(),
                              [&](const auto& other) { return other.get() == &summing->run; }),
               live.end());
  }
  return written;
}

void RunRegistry::writeReportOrSay(const Summing* summing, bool mayBeComplete, bool last) {
  const ReportWrites written = writeReport(summing, mayBeComplete, last);
  for (const Status* write : {&written.report, &written.junit}) {
    if (!write->ok()) RunWatch::writeErrorLine("VelquorPlantCheck: " + write->getFailure().text);
  }
}

bool RunRegistry::abortsAt(const RunWatch& run, Obligation obligation) const {
  return abortAtFirstBreach.load() && !contains(run.getIgnored(), obligation);
}

void RunRegistry::breachFound(const RunWatch& run, Obligation obligation) noexcept {
  // A run already summed up has its findings among the ended ones: promiseOutcome writes then.
  if (run.isReported()) return;
  const bool aborting = abortsAt(run, obligation);
  try {
    writeReportOrSay(nullptr, false, aborting);
  } catch (...) {
    // No memory for the report: the line is out, and the next report says it all.
  }
  if (aborting) abortProcess(obligation);
}

void RunRegistry::finish(RunWatch& run, bool ended) {
  // One snapshot for the summary and the report: at the process's end the worker may go on.
  const Findings found = run.snapshot();
  RunWatch::writeErrorLine(run.summary(found, ended));
  const Summing summing{run, found, ended};
  writeReportOrSay(&summing, ended);
  run.markReported();
}

bool RunRegistry::endRun(RunWatch& run) noexcept {
  if (!run.claimSummary()) return false;
  try {
    finish(run, true);
  } catch (...) {
    // No memory for the summary or the report: the run has ended all the same.
    run.markReported();
  }
  return true;
}

void RunRegistry::promiseOutcome(RunWatch& run, PromiseOutcome outcome) noexcept {
  if (outcome != PromiseOutcome::alreadySatisfied) return;
  try {
    const std::uint64_t packet = run.getPackets();
    run.breach(Obligation::promiseSatisfied, packet, [&] {
      return "the promise already held a value when the worker ended, " + afterPacket(packet) +
             ": set_value threw, and the logger learned nothing of the end; hand in a "
             "promise without a value, a new one for every start";
    });
    const Findings found = run.snapshot();
    RunWatch::writeErrorLine(run.summary(found, true));
    Findings added;
    added.of(Obligation::promiseSatisfied) = found.of(Obligation::promiseSatisfied);
    {
      const std::lock_guard<std::mutex> guard(mutex);
      endedFindings.merge(added);
    }
    const bool aborting = abortsAt(run, Obligation::promiseSatisfied);
    writeReportOrSay(nullptr, !aborting, aborting);
    if (aborting) abortProcess(Obligation::promiseSatisfied);
  } catch (...) {
    // No memory for the line or the report: the logger had its value long before.
  }
}

void RunRegistry::detach() noexcept {
  try {
    std::vector<std::shared_ptr<RunWatch>> runs;
    {
      const std::lock_guard<std::mutex> guard(mutex);
      runs = live;
    }
    for (const auto& run : runs) {
      // Its promise is set or being set: the logger may end the process now.
      if (run->isAtItsEnd() && awaitReport(*run)) continue;
      if (!run->claimSummary()) {
        awaitReport(*run);
        continue;
      }
      const bool ended = run->isAtItsEnd();
      if (!ended) {
        run->stopWatching();
        const std::uint64_t packet = run->getPackets();
        run->breach(Obligation::unloadedWhileRunning, packet, [&] {
          return "the process ended while the worker ran, " + afterPacket(packet) +
                 "; store 's', keep acknowledging packets and wait for the promise before the "
                 "process ends or the library is unloaded";
        });
      }
      finish(*run, ended);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (outcomesPending.load() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (...) {
    // The process is ending; what could not be written is lost, and nothing may escape.
  }
}

}  // namespace velquor
