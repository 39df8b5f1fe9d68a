// RunWatch: what the checking module sees of one run over a logger's block, from its start to its
// summary: the packets placed, each breach of the host's obligations, the acknowledgement times,
// the moment the stop was first seen and the end. The hand-off's watcher (CheckWatcher,
// check/run_registry.h) feeds it; it changes nothing the host sees, and its own thread only reads
// the state.
//
// Threads that use it:
//  - the worker, at the hand-off's watcher points; the pause task too, for the state it reads;
//  - the watch thread, one per run: started by the worker before its hand-off and joined when
//    the hand-off leaves its loop, before the promise. Every kWatchInterval it reads the block's
//    state (for the moment of the stop) and how long the worker has waited for an
//    acknowledgement (for packet-not-acknowledged). It never touches the block after the join;
//  - the start entry point, on the logger's thread (promise-missing, block-in-use);
//  - the detach clean-up and the report, on any thread.
// mutex guards findings; the rest is atomic or written once by the worker before the others
// read it. No function here takes the block's mutex, and none is called with mutex held while
// another lock is taken, so the order is always block's mutex, then mutex.
#ifndef VELQUOR_CHECK_RUN_WATCH_H_
#define VELQUOR_CHECK_RUN_WATCH_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "VelquorPlantEmulator.h"
#include "check/obligations.h"
#include "emulation/hand_off.h"

namespace velquor {

class RunWatch {
 public:
  // How often the watch thread looks: the precision of the stop's moment and of the timeout.
  static constexpr std::chrono::milliseconds kWatchInterval{10};

  // block is the logger's, and is read only until the hand-off has left its loop. The breaches
  // of ignored obligations are found and counted all the same; their lines and the summary say
  // that they are ignored.
  RunWatch(const ControlData* block, std::chrono::nanoseconds acknowledgementTimeout,
           ObligationSet ignored = {});
  // Requires the watch thread to be stopped, or never started.
  ~RunWatch();
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;

  const ControlData* getBlock() const { return block; }
  const ObligationSet& getIgnored() const { return ignored; }
  std::uint64_t getPackets() const { return placedCount.load(); }

  // Called after the line of each obligation's first breach in this run, on the thread that
  // found it, with none of this run's locks held (the worker may hold the block's mutex), given
  // the obligation: the registry rewrites the report then. Must not throw. Set before the run's
  // threads start.
  void setFirstBreachListener(std::function<void(Obligation)> listener);

  // Records one breach after packet number packet (see Breach). The first in this run writes
  // its line (lineOf) on standard error and tells the first-breach listener;
  // describe() makes the message, and is called for the first only. Any thread; takes mutex.
  template <typename Describe>
  void breach(Obligation obligation, std::uint64_t packet, Describe describe) {
    std::string line;
    {
      const std::lock_guard<std::mutex> guard(mutex);
      Breach& found = findings.of(obligation);
      if (found.count++ != 0) return;
      found.firstPacket = packet;
      found.message = describe();
      line = lineOf(obligation, found.message);
    }
    writeErrorLine(line);
    firstBreachFound(obligation);
  }

  // The worker's side, at the hand-off's points (the pause task may call stateRead). All
  // noexcept: a failure to record (no memory for a message) loses the record, never the run.
  void startWatching() noexcept;
  void stateRead(char state) noexcept;
  void placing(const ControlData& control) noexcept;
  void placed() noexcept;
  void woken(const ControlData& control, PacketBytes packet) noexcept;
  // Stops and joins the watch thread; any thread, any number of times.
  void stopWatching() noexcept;
  void settingPromise() noexcept;

  // Once the worker has passed settingPromise(): the logger may end the process any moment now
  // without breaking anything.
  bool isAtItsEnd() const { return endedAt.load() != 0; }

  // Who writes the run's summary: true for the first caller only (the worker at its end, or the
  // detach clean-up while the run is still on).
  bool claimSummary() { return !summaryClaimed.exchange(true); }
  // The summary is out and the run's findings are in the module's.
  void markReported() { reported.store(true); }
  bool isReported() const { return reported.load(); }

  Findings snapshot() const;
  // The two summary lines of found (a snapshot of this run), with a line end between them and
  // none after. ended: whether the run reached its end.
  std::string summary(const Findings& found, bool ended) const;

  // "VelquorPlantCheck: <id>: <message> (see <manual section>)", without a line end; for an
  // obligation ignored, "(ignored: VELQUOR_CHECK_IGNORE names it; see <manual section>)".
  std::string lineOf(Obligation obligation, const std::string& message) const;
  // text on standard error with a line end added, in one write.
  static void writeErrorLine(const std::string& line) noexcept;

 private:
  static std::int64_t nowNs();

  void firstBreachFound(Obligation obligation) noexcept;
  void watch() noexcept;
  void look();
  void noteStop(std::int64_t at) noexcept;

  const ControlData* const block;
  const std::chrono::nanoseconds acknowledgementTimeout;
  const ObligationSet ignored;
  std::function<void(Obligation)> firstBreachListener;  // set before the run's threads start

  mutable std::mutex mutex;
  Findings findings;  // guarded by mutex; its packets is filled in by snapshot()

  // Written by the worker, read by the watch thread and the reports.
  std::atomic<std::uint64_t> placedCount{0};
  // Steady-clock nanoseconds since the worker notified the packet it now waits to have
  // acknowledged, or 0 when it does not wait; waitingPacket names that packet.
  std::atomic<std::int64_t> waitingSince{0};
  std::atomic<std::uint64_t> waitingPacket{0};
  std::atomic<std::int64_t> stopSeenAt{0};  // steady-clock ns; 0 until 's' is read
  std::atomic<std::int64_t> endedAt{0};     // steady-clock ns when the promise is set; 0 before
  // The unknown state read last, 0 after a known one: a store of an unknown state counts once,
  // however often it is read. Written by the worker and the pause task, never at once.
  std::atomic<char> lastUnknown{0};

  // The worker's alone.
  std::int64_t placedAt = 0;
  // What the worker found in the buffer when it was woken after the packet it placed last.
  std::size_t leftSize = 0;
  bool leftWasPacket = false;

  // The watch thread's: the last packet reported as not acknowledged.
  std::uint64_t unacknowledgedReported = 0;

  std::mutex watchMutex;  // guards stopping
  std::condition_variable watchWake;
  bool stopping = false;
  std::mutex joinMutex;  // guards watcher once it runs: whoever stops it first joins it
  std::thread watcher;

  std::atomic<bool> summaryClaimed{false};
  std::atomic<bool> reported{false};
};

}  // namespace velquor

#endif  // VELQUOR_CHECK_RUN_WATCH_H_
