#include "emulation/hand_off.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <iostream>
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

std::chrono::milliseconds pausePollInterval() { return hooks().pausePollInterval; }

void sleepSlice(RunningTime wait) {
  // Half a poll, so that a stop stored during a wait of any length ends it well within one poll
  // interval of the store, the time a stop during a pause takes. The slice is slept whole, the
  // mutex held, as the emulator's own waits are: a logger that follows the contract takes the
  // mutex only to take a packet.
  const auto slice = std::chrono::duration_cast<RunningTime>(hooks().pausePollInterval) / 2;
  std::this_thread::sleep_for(std::min(wait, slice));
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

void notifyEnd(ControlData& control) noexcept {
  // The mutex is released here. Wakes every consumer still waiting, so that none waits for good
  // once no packet will come.
  control.condition.notify_all();
}

PromiseOutcome setPromise(ControlData& control) noexcept {
  if (control.promise == nullptr) return PromiseOutcome::missing;
  try {
    control.promise->set_value(1);
  } catch (const std::future_error& failure) {
    // A promise that held a value already, or has no shared state: the logger handed us a used
    // or a moved-from one.
    printLine("Emulator could not set the promise: ", failure.what());
    return failure.code() == std::future_errc::promise_already_satisfied
               ? PromiseOutcome::alreadySatisfied
               : PromiseOutcome::failed;
  }
  return PromiseOutcome::set;
}

void announceEnd() noexcept { printLine("Emulator ended"); }

}  // namespace velquor::hand_off_detail
