#include "check/run_registry.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "check/report.h"
#include "check/scenario_tally.h"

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

std::shared_ptr<RunWatch> RunRegistry::add(const ControlData* block,
                                           std::chrono::nanoseconds acknowledgementTimeout) {
  auto run = std::make_shared<RunWatch>(block, acknowledgementTimeout);
  const std::lock_guard<std::mutex> guard(mutex);
  live.push_back(run);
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

void RunRegistry::setReportPath(std::string path) {
  const std::lock_guard<std::mutex> guard(mutex);
  reportPath = std::move(path);
}

void RunRegistry::finish(RunWatch& run, bool ended) {
  // One snapshot for the summary and the report: at the process's end the worker may go on.
  const Findings found = run.snapshot();
  RunWatch::writeErrorLine(run.summary(found, ended));
  const std::lock_guard<std::mutex> writing(reportMutex);
  Findings all;
  std::string path;
  {
    const std::lock_guard<std::mutex> guard(mutex);
    endedFindings.merge(found);
    all = endedFindings;
    for (const auto& other : live) {
      if (other.get() != &run) all.merge(other->snapshot());
    }
    path = reportPath;
  }
  if (!path.empty()) {
    std::string error;
    if (!writeReportFile(path, withScenario(reportJson(all)), error)) {
      RunWatch::writeErrorLine("VelquorPlantCheck: cannot write the report " + path + ": " + error);
    }
  }
  // Only now does the run leave the live ones: the detach clean-up waits for a run it finds
  // there, so the process does not end in the middle of its report.
  {
    const std::lock_guard<std::mutex> guard(mutex);
    live.erase(std::remove_if(live.begin(), live.end(),
                              [&run](const auto& other) { return other.get() == &run; }),
               live.end());
  }
  run.markReported();
}

void RunRegistry::endRun(RunWatch& run, PromiseOutcome outcome) noexcept {
  try {
    if (outcome == PromiseOutcome::alreadySatisfied) {
      const std::uint64_t packet = run.getPackets();
      run.breach(Obligation::promiseSatisfied, packet, [&] {
        return "the promise already held a value when the worker ended, " + afterPacket(packet) +
               ": set_value threw, and the logger learned nothing of the end; hand in a "
               "promise without a value, a new one for every start";
      });
    }
    if (!run.claimSummary()) return;
    finish(run, true);
  } catch (...) {
    // No memory for the summary or the report: the run has ended all the same.
    run.markReported();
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
