// The module-wide state that links the two entry points, and the release at process detach.
//
// No lock guards it: the logger calls the entry points one at a time, and workers never touch it
// except for the live count, which is atomic. A worker reaches its controller only through its
// own share of the plant (see activeRun).
#ifndef VELQUOR_BOUNDARY_LIBRARY_STATE_H_
#define VELQUOR_BOUNDARY_LIBRARY_STATE_H_

#include <atomic>
#include <memory>

#include "config/controller.h"
#include "emulation/worker.h"

namespace velquor {

struct LibraryState {
  // The controller of the latest preparation that passed the plant-number check, or null. Owned
  // together with every worker started over its plant: each worker's share of the plant keeps
  // the controller alive. A replaced controller is therefore freed when the last worker using it
  // has left its loop, or at once when none does.
  std::shared_ptr<Controller> activeController;
  bool activeControllerPrepared = false;  // the active controller's prepare() succeeded
  // The share of the active plant held by the worker started over it, if one was. It expires
  // when that worker gives its share up, as it leaves its loop and before it sets its promise;
  // until then the start entry point refuses a second worker over the plant. Empty after a
  // preparation.
  std::weak_ptr<Plant> activeRun;
  // Workers started and not yet returned. Written by the worker threads.
  std::atomic<int> liveWorkers{0};
};

LibraryState& libraryState();

// The share of the active controller's plant that a worker holds: it keeps the controller alive,
// and while it lives activeRun has not expired. Requires an active, prepared controller.
std::shared_ptr<Plant> shareActivePlant(LibraryState& state);

// Runs worker on a new detached thread and counts it live until it returns. Throws what
// std::thread throws when no thread can be started; nothing is counted then, and the worker,
// with its share of the plant, is destroyed.
void startDetachedWorker(Worker worker);

// The process-detach clean-up: releases the active controller and leaves the state with no
// active controller. While a worker is still alive (the process ends under a running emulator) it
// releases nothing and leaves the state as it is; the system reclaims the memory. Never throws.
void releaseAtProcessDetach() noexcept;

}  // namespace velquor

#endif  // VELQUOR_BOUNDARY_LIBRARY_STATE_H_
