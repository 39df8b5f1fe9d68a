// RunRegistry: the checking module's runs, from their starts to their summaries, and what the
// runs that have ended found, for the report over every run since the module was loaded.
//
// The report is rewritten, as things stand then, at the preparation and at each start (complete
// false), at the first breach of each obligation in a run, at each run's end before its promise
// (complete once no run is on), and at the process's end. So a logger that hangs,
// crashes or ends its process right after a promise leaves a report that says what was found
// until then and whether every run had ended, never an earlier run's. The JUnit report, when
// one is asked for, is written at the same moments in the same way. With VELQUOR_CHECK_ACTION=abort
// the first breach of an obligation that its run does not ignore ends the process with
// std::abort, on the thread that found it, once its line and a last report (complete false)
// are out.
//
// The start entry point adds a run (on the logger's thread, one call at a time); the worker ends
// its own (endRun, just before its promise); the detach clean-up (on whatever thread ends the
// process) ends those still on. mutex guards the runs, the ended findings and the report's path,
// and is taken before a run's own mutex, never after it. reportMutex, taken before mutex, lets
// one report be written at a time, so that the file's last version holds the latest totals. No
// function here takes a block's mutex; a breach's report may be written while the worker holds
// it.
//
// CheckWatcher is the hand-off's watcher (emulation/hand_off.h) over one run.
#ifndef VELQUOR_CHECK_RUN_REGISTRY_H_
#define VELQUOR_CHECK_RUN_REGISTRY_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "check/obligations.h"
#include "check/run_watch.h"
#include "check/settings.h"
#include "emulation/hand_off.h"
#include "host/result.h"

namespace velquor {

class RunRegistry {
 public:
  // The preparation: where reports go from now on (empty for none), and a report written there at
  // once, complete false, so that the file never keeps what an earlier run found (a FIFO or a
  // device, where reports follow each other, is only checked for the right to write). A failure,
  // its text one line without a line end that names the variable, the file and the system's
  // reason, when it cannot be written. The same for the JUnit report's file. The ids ignored and
  // the action apply from now on. Entry points only.
  Status prepare(const CheckSettings& settings);

  // A new run over block, watched with that timeout and ignoring those obligations; the report
  // is rewritten, complete false.
  std::shared_ptr<RunWatch> add(const ControlData* block,
                                std::chrono::nanoseconds acknowledgementTimeout,
                                const ObligationSet& ignored);
  // Drops a run that never started (its thread could not be made).
  void forget(const std::shared_ptr<RunWatch>& run);
  // The run still on over block, or null.
  std::shared_ptr<RunWatch> runOver(const ControlData* block) const;

  // The worker's end, just before its promise, since the logger may end its process as soon as
  // the promise holds: the summary on standard error, the run's findings added to the module's,
  // the report written. True when it wrote them; false when the detach clean-up has already
  // written the run's summary.
  bool endRun(RunWatch& run) noexcept;
  // The worker after its promise, when endRun wrote the summary, with what became of the promise.
  // One that already held a value breaks promise-satisfied, which the summary before could not
  // know: its line, the summary again and the report follow.
  void promiseOutcome(RunWatch& run, PromiseOutcome outcome) noexcept;

  // The worker from just before its promise to the end of promiseOutcome: the logger may end
  // its process once the promise holds, or once "Emulator ended" is out, while the worker still
  // writes the reports of promise-satisfied.
  void outcomePending() { outcomesPending.fetch_add(1); }
  void outcomeDone() { outcomesPending.fetch_sub(1); }

  // Process detach: each run still on breaks unloaded-while-running, its watch is stopped and
  // its summary written, and the report after them. A run that has reached its promise is left
  // to its worker, which is given up to a second to finish its summary and its outcome's
  // reports, so that no report is cut off and no temporary file is left beside one.
  void detach() noexcept;

 private:
  // A run being summed up: what it found, and whether it reached its end.
  struct Summing {
    const RunWatch& run;
    const Findings& found;
    bool ended;
  };

  // How writing the report and the JUnit report went: each a success when written or not asked
  // for, else a failure ("cannot write the report 'FILE': reason", "cannot write the JUnit
  // report ...").
  struct ReportWrites {
    Status report;
    Status junit;
  };

  void finish(RunWatch& run, bool ended);
  // A run's first breach of an obligation, from its listener (any thread, perhaps with the
  // block's mutex held): the report, complete false; then the abort, when asked for.
  void breachFound(const RunWatch& run, Obligation obligation) noexcept;
  // Whether a first breach of obligation in run ends the process.
  bool abortsAt(const RunWatch& run, Obligation obligation) const;
  // Writes the report over the ended findings and every live run's. With summing, that run's
  // findings join the ended ones and it leaves the live ones within the same write. Complete
  // when mayBeComplete, no other run is on and every run summed up had reached its end. Without
  // summing or mayBeComplete, a report of progress, it goes only to a file that is replaced
  // whole (report.h's isReplacedWhole): a FIFO or a device gets the ends' reports. last, the
  // report before an abort, is never complete and goes to every file. Both files are written
  // whatever becomes of the other.
  ReportWrites writeReport(const Summing* summing, bool mayBeComplete, bool last);
  // The same, a failure said on standard error.
  void writeReportOrSay(const Summing* summing, bool mayBeComplete, bool last = false);

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<RunWatch>> live;
  Findings endedFindings;
  bool someRunUnended = false;  // a run was summed up by the detach clean-up while it ran
  std::string reportPath;
  std::string junitPath;
  ObligationSet ignored;  // for the reports
  std::atomic<bool> abortAtFirstBreach{false};
  std::atomic<int> outcomesPending{0};
  std::mutex reportMutex;
};

// The module's registry; never destroyed, so that a worker still running while the process
// ends finds it.
RunRegistry& runRegistry();

struct CheckWatcher {
  RunWatch& run;
  bool summed = false;  // endRun wrote the run's summary

  void stateRead(char state) noexcept { run.stateRead(state); }
  void placing(const ControlData& control) noexcept { run.placing(control); }
  void placed() noexcept { run.placed(); }
  void woken(const ControlData& control, PacketBytes packet) noexcept {
    run.woken(control, packet);
  }
  void leftLoop() noexcept { run.stopWatching(); }
  void settingPromise() noexcept {
    runRegistry().outcomePending();
    run.settingPromise();
    summed = runRegistry().endRun(run);
  }
  void ended(PromiseOutcome outcome) noexcept {
    if (summed) runRegistry().promiseOutcome(run, outcome);
    runRegistry().outcomeDone();
  }
};

}  // namespace velquor

#endif  // VELQUOR_CHECK_RUN_REGISTRY_H_
