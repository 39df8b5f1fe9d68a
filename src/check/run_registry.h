// RunRegistry: the checking module's runs, from their starts to their summaries, and what the
// runs that have ended found, for the report over every run since the module was loaded.
//
// The start entry point adds a run (on the logger's thread, one call at a time); the worker ends
// its own (endRun, after its promise); the detach clean-up (on whatever thread ends the process)
// ends those still on. mutex guards the runs, the ended findings and the report's path, and is
// taken before a run's own mutex, never after it. reportMutex, taken before mutex, lets one
// report be written at a time, so that the file's last version holds the latest totals.
//
// CheckWatcher is the hand-off's watcher (emulation/hand_off.h) over one run.
#ifndef VELQUOR_CHECK_RUN_REGISTRY_H_
#define VELQUOR_CHECK_RUN_REGISTRY_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "check/obligations.h"
#include "check/run_watch.h"
#include "emulation/hand_off.h"

namespace velquor {

class RunRegistry {
 public:
  // A new run over block, watched with that timeout.
  std::shared_ptr<RunWatch> add(const ControlData* block,
                                std::chrono::nanoseconds acknowledgementTimeout);
  // Drops a run that never started (its thread could not be made).
  void forget(const std::shared_ptr<RunWatch>& run);
  // The run still on over block, or null.
  std::shared_ptr<RunWatch> runOver(const ControlData* block) const;

  // Where reports go from now on; empty for none. Entry points only.
  void setReportPath(std::string path);

  // The worker's end, after its promise, with what became of the promise: the summary on
  // standard error, the run's findings added to the module's, the report written. Nothing when
  // the detach clean-up has already written the run's summary.
  void endRun(RunWatch& run, PromiseOutcome outcome) noexcept;

  // Process detach: each run still on breaks unloaded-while-running, its watch is stopped and
  // its summary written, and the report after them. A run that has reached its promise is left
  // to its worker, which is given up to a second to finish its summary.
  void detach() noexcept;

 private:
  void finish(RunWatch& run, bool ended);

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<RunWatch>> live;
  Findings endedFindings;
  std::string reportPath;
  std::mutex reportMutex;
};

// The module's registry; never destroyed, so that a worker still running while the process
// ends finds it.
RunRegistry& runRegistry();

struct CheckWatcher {
  RunWatch& run;

  void stateRead(char state) noexcept { run.stateRead(state); }
  void placing(const ControlData& control) noexcept { run.placing(control); }
  void placed() noexcept { run.placed(); }
  void woken(const ControlData& control, PacketBytes packet) noexcept {
    run.woken(control, packet);
  }
  void leftLoop() noexcept { run.stopWatching(); }
  void settingPromise() noexcept { run.settingPromise(); }
  void ended(PromiseOutcome outcome) noexcept { runRegistry().endRun(run, outcome); }
};

}  // namespace velquor

#endif  // VELQUOR_CHECK_RUN_REGISTRY_H_
