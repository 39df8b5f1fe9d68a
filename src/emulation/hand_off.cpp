#include "emulation/hand_off.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <iostream>
#include <system_error>
#include <thread>

#include "emulation/hooks.h"

namespace velquor {

namespace {

// One slot for each worker that ran while all the others did, holding the block it claimed or
// null. Slots are pushed by the entry points alone and never freed (a few words each), so a
// worker may walk the list while a new slot goes in at its head.
struct ClaimSlot {
  std::atomic<const ControlData*> block{nullptr};
  ClaimSlot* next = nullptr;  // set before the slot is published, then fixed
};

std::atomic<ClaimSlot*> claimSlots{nullptr};

}  // namespace

bool isBlockClaimed(const ControlData* control) noexcept {
  for (const ClaimSlot* slot = claimSlots.load(); slot != nullptr; slot = slot->next) {
    if (slot->block.load() == control) return true;
  }
  return false;
}

void claimBlock(const ControlData* control) {
  for (ClaimSlot* slot = claimSlots.load(); slot != nullptr; slot = slot->next) {
    const ControlData* free = nullptr;
    if (slot->block.compare_exchange_strong(free, control)) return;
  }
  auto* const slot = new ClaimSlot;
  slot->block.store(control);
  slot->next = claimSlots.load();
  claimSlots.store(slot);
}

void releaseBlock(const ControlData* control) noexcept {
  for (ClaimSlot* slot = claimSlots.load(); slot != nullptr; slot = slot->next) {
    const ControlData* claimed = control;
    if (slot->block.compare_exchange_strong(claimed, nullptr)) return;
  }
}

}  // namespace velquor

namespace velquor::hand_off_detail {

namespace {

// Polls the state until it is 'r' or 's'. Reads only; takes no lock. Runs on the pause task's
// thread, or on the worker itself when no task thread can be started.
void pollUntilRunOrStop(const ControlData& control) {
  const auto interval = hooks().pausePollInterval;
  for (;;) {
    if (readState(control) == 'r') return;
    if (readState(control) == 's') return;
    std::this_thread::sleep_for(interval);
  }
}

// Standard output may throw only when the logger enabled exceptions on it; the line is lost then
// and the worker carries on.
void printLine(const char* first, const char* second = "") noexcept {
  try {
    std::cout << first << second << std::endl;
  } catch (...) {
  }
}

}  // namespace

RunningTime RunningClock::now() const {
  return std::chrono::duration_cast<RunningTime>(std::chrono::steady_clock::now() - start - paused);
}

void RunningClock::leaveOut(std::chrono::steady_clock::duration length) { paused += length; }

void announceStart() noexcept { printLine("DLL starts to run"); }

// The state is the logger's; every read here is a sequentially consistent load.
char readState(const ControlData& control) { return control.state.load(std::memory_order_seq_cst); }

void pause(ControlData& control) {
  std::future<void> fut;
  try {
    fut = std::async(std::launch::async, [&control] { pollUntilRunOrStop(control); });
  } catch (const std::system_error&) {
    // No thread for the task: poll here instead, at the same interval.
    pollUntilRunOrStop(control);
    return;
  }
  // Blocks until the task has seen 'r' or 's'; the task sleeps between its polls, so the pause
  // costs no processor time. The mutex stays held throughout.
  fut.wait();
}

bool goOn(ControlData& control, RunningClock& clock) {
  if (readState(control) == 's') return false;
  if (readState(control) == 'b') {
    const auto pausedAt = std::chrono::steady_clock::now();
    pause(control);
    clock.leaveOut(std::chrono::steady_clock::now() - pausedAt);
    if (readState(control) == 's') return false;
  }
  return true;
}

void sleepSlice(RunningTime wait) {
  // Half a poll, so that a stop stored during a wait of any length ends it well within one poll
  // interval of the store, the time a stop during a pause takes. The slice is slept whole, the
  // mutex held, as the emulator's own waits are: a logger that follows the contract takes the
  // mutex only to take a packet.
  const auto slice = std::chrono::duration_cast<RunningTime>(hooks().pausePollInterval) / 2;
  std::this_thread::sleep_for(std::min(wait, slice));
}

void deliver(ControlData& control, std::unique_lock<std::mutex>& lock, PacketBytes packet) {
  control.buffer->assign(packet.begin(), packet.end());
  // Wakes the logger's consumer waiting for a packet.
  control.condition.notify_one();
  // No predicate: the first wake-up, whatever its cause, ends the hand-off. The logger wakes us
  // after it has taken the packet.
  control.condition.wait(lock);
}

void idle(ControlData& control, std::unique_lock<std::mutex>& lock) {
  // Nothing will be placed, so the mutex is the logger's while we wait. Woken by a notification
  // of the logger's or at the end of the interval; either way the next cycle reads the state.
  control.condition.wait_for(lock, hooks().pausePollInterval);
}

void reportFailure(const char* what) noexcept {
  printLine("Emulator stopped after a failure: ", what);
}

void reportUnknownFailure() noexcept { printLine("Emulator stopped after an unknown failure"); }

void finish(ControlData& control) noexcept {
  // The mutex is released here. Wakes every consumer still waiting, so that none waits for good
  // once no packet will come.
  control.condition.notify_all();
  if (control.promise != nullptr) {
    try {
      control.promise->set_value(1);
    } catch (const std::future_error& failure) {
      // A promise that already held a value: the logger handed us a used one.
      printLine("Emulator could not set the promise: ", failure.what());
    }
  }
  printLine("Emulator ended");
}

}  // namespace velquor::hand_off_detail
