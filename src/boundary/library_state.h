// The module-wide state that links the two entry points, and the release at process detach.
//
// No lock guards it: the logger calls the entry points one at a time, and workers never touch it
// except for the live count, which is atomic.
#ifndef VELQUOR_BOUNDARY_LIBRARY_STATE_H_
#define VELQUOR_BOUNDARY_LIBRARY_STATE_H_

#include <atomic>
#include <memory>
#include <vector>

#include "config/controller.h"
#include "emulation/worker.h"

namespace velquor {

struct LibraryState {
  // Every controller made since load, active one last. A replaced controller is never destroyed
  // while the module is loaded: a worker started over its plant may still run. Held here so that
  // the release at detach frees them all.
  std::vector<std::unique_ptr<Controller>> controllers;
  Controller* activeController = nullptr;  // one of controllers, or null
  bool activeControllerPrepared = false;   // the active controller's prepare() succeeded
  // Workers started and not yet returned. Written by the worker threads.
  std::atomic<int> liveWorkers{0};
};

LibraryState& libraryState();

// Runs worker on a new detached thread and counts it live until it returns. Throws what
// std::thread throws when no thread can be started; nothing is counted then.
void startDetachedWorker(const Worker& worker);

// The process-detach clean-up: destroys every controller and leaves the state with no active
// controller. While a worker is still alive (the process ends under a running emulator) it
// releases nothing, since freeing the plant under it would crash the process at exit; the
// system reclaims the memory. Never throws.
void releaseAtProcessDetach() noexcept;

}  // namespace velquor

#endif  // VELQUOR_BOUNDARY_LIBRARY_STATE_H_
