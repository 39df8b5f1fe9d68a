#include "check/run_registry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "check/report.h"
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

}  // namespace

RunRegistry& runRegistry() {
  static RunRegistry* const registry = new RunRegistry();
  return *registry;
}

bool RunRegistry::prepare(const std::string& path, std::string& error) {
  {
    const std::lock_guard<std::mutex> guard(mutex);
    reportPath = path;
  }
  if (writeReport(nullptr, false, error)) {
    // A FIFO or a device gets the reports of the ends only; whether it can be written is all
    // that can be known of it now.
    if (path.empty() || isReplacedWhole(path) || ::access(path.c_str(), W_OK) == 0) return true;
    error = "cannot write the report " + quoted(path, '\'') + ": " + systemReason(errno);
  }
  error = std::string(kReportVariable) + ": " + error;
  return false;
}

std::shared_ptr<RunWatch> RunRegistry::add(const ControlData* block,
                                           std::chrono::nanoseconds acknowledgementTimeout) {
  auto run = std::make_shared<RunWatch>(block, acknowledgementTimeout);
  // The registry is never destroyed, and the listener lives in the run it names.
  run->setFirstBreachListener([this, watched = run.get()] { breachFound(*watched); });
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

bool RunRegistry::writeReport(const Summing* summing, bool mayBeComplete, std::string& error) {
  const std::lock_guard<std::mutex> writing(reportMutex);
  std::string path;
  std::string text;
  {
    const std::lock_guard<std::mutex> guard(mutex);
    if (summing != nullptr) {
      endedFindings.merge(summing->found);
      if (!summing->ended) someRunUnended = true;
    }
    path = reportPath;
    Findings all = endedFindings;
    bool anyOn = false;
    for (const auto& other : live) {
      if (summing != nullptr && other.get() == &summing->run) continue;
      all.merge(other->snapshot());
      anyOn = true;
    }
    if (!path.empty()) text = reportJson(all, mayBeComplete && !anyOn && !someRunUnended);
  }
  // A report while runs are on (none summed up, none complete) replaces a file, never follows
  // the one before in a stream.
  const bool progress = summing == nullptr && !mayBeComplete;
  bool written =
      path.empty() || (progress && !isReplacedWhole(path)) || writeReportFile(path, text, error);
  if (!written) error = "cannot write the report " + quoted(path, '\'') + ": " + error;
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

void RunRegistry::writeReportOrSay(const Summing* summing, bool mayBeComplete) {
  std::string error;
  if (!writeReport(summing, mayBeComplete, error)) {
    RunWatch::writeErrorLine("VelquorPlantCheck: " + error);
  }
}

void RunRegistry::breachFound(const RunWatch& run) noexcept {
  // A run already summed up has its findings among the ended ones: promiseOutcome writes then.
  if (run.isReported()) return;
  try {
    writeReportOrSay(nullptr, false);
  } catch (...) {
    // No memory for the report: the line is out, and the next report says it all.
  }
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
    writeReportOrSay(nullptr, true);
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
  } catch (...) {
    // The process is ending; what could not be written is lost, and nothing may escape.
  }
}

}  // namespace velquor
