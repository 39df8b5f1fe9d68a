// The worker thread's side of the hand-off with the logger: the loop that places one packet at a
// time in the logger's ControlData block, shared by every module that feeds such a block. What
// differs between them is only where the packets come from, a packet source: the emulator builds
// them from its plant (emulation/worker.h), a replay plays recorded ones.
//
// runHandOff is a thread's whole body:
//  - start: prints "DLL starts to run", then makes the source (makeSource()), on this thread;
//  - each cycle: takes the block's mutex and holds it for the whole cycle, letting go only while
//    it waits on the condition variable. 's' ends the loop. 'b' pauses: a task thread polls the
//    state every pausePollInterval (reads only, no lock) until it is 'r' or 's', the mutex held
//    throughout; 's' then ends the loop, anything else goes on. Then the source is asked for the
//    next packet, still under the mutex; the buffer's whole content becomes exactly its bytes;
//    one waiter is notified; the worker waits for the logger's acknowledgement;
//  - end: the source is destroyed first (whatever it holds is given up before the logger can
//    learn of the end) and the block's claim released (claimBlock, below), then all waiters are
//    notified without the mutex, the promise is set to 1 and "Emulator ended" is printed. After
//    the promise the block is not touched again.
//
// A source is a callable that returns a NextPacket: a packet to place now, "not yet" with a
// wait, or "none" (no more packets). It takes the hand-off's RunningTime, or no argument when it
// keeps no time of its own; a PacketBytes converts to a NextPacket, so a source may return one
// (empty meaning none). It runs on the worker's thread with the mutex held and must not look at
// the state. It may sleep, as the emulator's own random waits do; the state is not read then.
// A wait it answers with instead is the loop's: the loop sleeps in slices of at most half the
// pausePollInterval, the mutex held, and between them reads the state as at the start of a cycle
// ('s' ends the loop with no further packet, 'b' pauses), then asks again. So a source that
// answers "not yet" is stopped within half a poll interval however long it waits, and a pause,
// which RunningTime leaves out, takes nothing from its wait. The bytes of a packet must stay valid
// until the source is called again or destroyed. After "none" the loop places nothing more,
// goes on honouring 'b' and 'r', and ends on 's' as a stop does; the source is not called again.
//
// The state is not guarded by the mutex: only the logger writes it, without the mutex, which we
// may be holding; every read here is a sequentially consistent load.
//
// Nothing escapes runHandOff (an exception would end the logger's process). A failure, in the
// source or in the platform, ends the loop as a stop does, after one line on standard output
// naming it.
//
// A watcher sees the hand-off at fixed points and changes nothing in it: the waits, the
// notifications and the bytes are the same whatever it is. It is a template parameter, so the
// emulator and the replay module, whose NoWatcher does nothing, compile to the loop without it.
// Its functions are noexcept; each is called on the thread and with the lock named:
//   stateRead(c)           every load of the state: the worker's, and the pause task's on that
//                          task's thread while the worker waits for the task;
//   placing(control)       worker, mutex held, just before the buffer's content is replaced;
//   placed()               worker, mutex held, after the notification, just before the wait;
//   woken(control, packet) worker, mutex held again once the wait for the acknowledgement has
//                          ended (packet: the bytes just placed, still valid);
//   leftLoop()             worker, no mutex, the loop left and the source destroyed; the last
//                          point at which the block may be read;
//   settingPromise()       worker, just before the promise is set;
//   ended(outcome)         worker, after "Emulator ended"; the block must not be touched any
//                          more, since the logger may have destroyed it.
#ifndef VELQUOR_EMULATION_HAND_OFF_H_
#define VELQUOR_EMULATION_HAND_OFF_H_

#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "VelquorPlantEmulator.h"

namespace velquor {

// The bytes of one packet, to be placed in the buffer as they are. Empty: no more packets.
using PacketBytes = std::span<const unsigned char>;

// Time as a source sees it: how long the hand-off has run, by the steady clock, with the time
// spent paused left out.
using RunningTime = std::chrono::nanoseconds;

// A source's answer when the loop asks it for the next packet.
class NextPacket {
 public:
  // The packet, to be placed now; an empty one means none. Implicit, so that a source may
  // answer with its bytes.
  // NOLINTNEXTLINE(google-explicit-constructor)
  constexpr NextPacket(PacketBytes packet) : packet(packet) {}

  // No more packets.
  static constexpr NextPacket none() { return NextPacket(PacketBytes()); }
  // Not yet: ask again once wait (positive) has run, or sooner; the source must expect that.
  static constexpr NextPacket notYet(RunningTime wait) {
    NextPacket answer(PacketBytes{});
    answer.wait = wait > RunningTime::zero() ? wait : RunningTime(1);
    return answer;
  }

  constexpr bool isNotYet() const { return wait != RunningTime::zero(); }
  constexpr bool isNone() const { return !isNotYet() && packet.empty(); }
  // For "not yet": how long the source asked the loop to wait.
  constexpr RunningTime getWait() const { return wait; }
  constexpr PacketBytes getPacket() const { return packet; }

 private:
  PacketBytes packet;
  RunningTime wait{};  // positive only for "not yet"
};

// What became of the promise when the hand-off ended.
enum class PromiseOutcome {
  set,               // it now holds 1
  missing,           // the block's promise pointer was null
  alreadySatisfied,  // it held a value already, so set_value threw
  failed,            // set_value threw for another reason (a promise with no shared state)
};

// The watcher of a hand-off that watches nothing.
struct NoWatcher {
  void stateRead(char) noexcept {}
  void placing(const ControlData&) noexcept {}
  void placed() noexcept {}
  void woken(const ControlData&, PacketBytes) noexcept {}
  void leftLoop() noexcept {}
  void settingPromise() noexcept {}
  void ended(PromiseOutcome) noexcept {}
};

// The blocks that hand-offs of this module run over. A start entry point claims the logger's
// block before it starts the hand-off's thread, and refuses a claimed one before it reads
// anything that the running worker writes; runHandOff releases the claim when it leaves its
// loop, before the promise, so that a block handed in again once its promise holds a value is
// accepted at once. Claims come only from the entry points, which the logger calls one at a
// time; releases come from the worker threads. No lock: each claim is an atomic slot.
bool isBlockClaimed(const ControlData* control) noexcept;
// Requires !isBlockClaimed(control). Throws std::bad_alloc when no slot can be made.
void claimBlock(const ControlData* control);
// Releasing a block that is not claimed does nothing.
void releaseBlock(const ControlData* control) noexcept;

namespace hand_off_detail {

// RunningTime since the loop began. Used by the worker's thread alone.
class RunningClock {
 public:
  RunningTime now() const;
  // Leaves out of the running time a pause that lasted that long.
  void leaveOut(std::chrono::steady_clock::duration length);

 private:
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration paused{};
};

// The non-template steps of runHandOff, each named after its place in the cycle.
void announceStart() noexcept;
// The state's value, by a sequentially consistent load; the watcher sees every one.
template <typename Watcher>
char readState(const ControlData& control, Watcher& watcher) {
  const char state = control.state.load(std::memory_order_seq_cst);
  watcher.stateRead(state);
  return state;
}
// How long the pause task sleeps between two looks at the state.
std::chrono::milliseconds pausePollInterval();

// Polls the state until it is 'r' or 's'. Reads only; takes no lock. Runs on the pause task's
// thread, or on the worker itself when no task thread can be started.
template <typename Watcher>
void pollUntilRunOrStop(const ControlData& control, Watcher& watcher) {
  const auto interval = pausePollInterval();
  for (;;) {
    if (readState(control, watcher) == 'r') return;
    if (readState(control, watcher) == 's') return;
    std::this_thread::sleep_for(interval);
  }
}

// Called with lock held; returns with it held once the state is 'r' or 's'.
template <typename Watcher>
void pause(ControlData& control, Watcher& watcher) {
  std::future<void> fut;
  try {
    fut = std::async(std::launch::async,
                     [&control, &watcher] { pollUntilRunOrStop(control, watcher); });
  } catch (const std::system_error&) {
    // No thread for the task: poll here instead, at the same interval.
    pollUntilRunOrStop(control, watcher);
    return;
  }
  // Blocks until the task has seen 'r' or 's'; the task sleeps between its polls, so the pause
  // costs no processor time. The mutex stays held throughout.
  fut.wait();
}

// Reads the state as a cycle does at its start, pausing on 'b' (left out of clock's time); true
// to go on, false on 's'. Called with lock held.
template <typename Watcher>
bool goOn(ControlData& control, RunningClock& clock, Watcher& watcher) {
  if (readState(control, watcher) == 's') return false;
  if (readState(control, watcher) == 'b') {
    const auto pausedAt = std::chrono::steady_clock::now();
    pause(control, watcher);
    clock.leaveOut(std::chrono::steady_clock::now() - pausedAt);
    if (readState(control, watcher) == 's') return false;
  }
  return true;
}

// Called with lock held; sleeps wait, but no longer than half a pause poll interval.
void sleepSlice(RunningTime wait);

// Called with lock held; places packet, wakes the logger and waits for its acknowledgement.
template <typename Watcher>
void deliver(ControlData& control, std::unique_lock<std::mutex>& lock, PacketBytes packet,
             Watcher& watcher) {
  watcher.placing(control);
  control.buffer->assign(packet.begin(), packet.end());
  // Wakes the logger's consumer waiting for a packet.
  control.condition.notify_one();
  watcher.placed();
  // No predicate: the first wake-up, whatever its cause, ends the hand-off. The logger wakes us
  // after it has taken the packet.
  control.condition.wait(lock);
  watcher.woken(control, packet);
}

// Called with lock held once the source has run out; lets the mutex go for one poll interval.
void idle(ControlData& control, std::unique_lock<std::mutex>& lock);
void reportFailure(const char* what) noexcept;
void reportUnknownFailure() noexcept;
// The end, called without the mutex after the source is gone, in this order: notifyEnd wakes
// every waiter, setPromise sets the promise to 1 (when there is one), announceEnd prints
// "Emulator ended".
void notifyEnd(ControlData& control) noexcept;
PromiseOutcome setPromise(ControlData& control) noexcept;
void announceEnd() noexcept;

template <typename Source>
NextPacket ask(Source& source, const RunningClock& clock) {
  if constexpr (std::is_invocable_v<Source&, RunningTime>) {
    return source(clock.now());
  } else {
    return source();
  }
}

// Asks source until it answers with a packet or none, sleeping between its "not yet"s and
// reading the state after each slice; nullopt once a stop has come instead. Lock held.
template <typename Source, typename Watcher>
std::optional<NextPacket> awaitAnswer(ControlData& control, Source& source, RunningClock& clock,
                                      Watcher& watcher) {
  for (;;) {
    const NextPacket next = ask(source, clock);
    if (!next.isNotYet()) return next;
    sleepSlice(next.getWait());
    if (!goOn(control, clock, watcher)) return std::nullopt;
  }
}

}  // namespace hand_off_detail

// Runs the hand-off over control until the logger stores 's', with the packets of the source that
// makeSource() returns, shown to watcher at its points. control must outlive the call, and
// watcher too; the logger learns of the end through the promise (when there is one).
template <typename MakeSource, typename Watcher>
void runHandOff(ControlData& control, MakeSource makeSource, Watcher& watcher) noexcept {
  using namespace hand_off_detail;
  announceStart();
  try {
    // Destroyed when the loop is left, normally or by a failure, before the end.
    auto source = makeSource();
    RunningClock clock;
    bool exhausted = false;
    for (;;) {
      // Held for the whole cycle; the logger gets the mutex only while we wait in deliver().
      std::unique_lock<std::mutex> lock(control.mutex);
      if (!goOn(control, clock, watcher)) break;
      if (exhausted) {
        idle(control, lock);
        continue;
      }
      const std::optional<NextPacket> next = awaitAnswer(control, source, clock, watcher);
      if (!next.has_value()) break;
      if (next->isNone()) {
        exhausted = true;
        continue;
      }
      deliver(control, lock, next->getPacket(), watcher);
    }
  } catch (const std::exception& failure) {
    reportFailure(failure.what());
  } catch (...) {
    reportUnknownFailure();
  }
  watcher.leftLoop();
  releaseBlock(&control);
  notifyEnd(control);
  watcher.settingPromise();
  const PromiseOutcome outcome = setPromise(control);
  announceEnd();
  watcher.ended(outcome);
}

// The same with no watcher: the emulator's and the replay module's hand-off.
template <typename MakeSource>
void runHandOff(ControlData& control, MakeSource makeSource) noexcept {
  NoWatcher none;
  runHandOff(control, std::move(makeSource), none);
}

}  // namespace velquor

#endif  // VELQUOR_EMULATION_HAND_OFF_H_
