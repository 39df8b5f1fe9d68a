#include "boundary/library_state.h"

#include <thread>

namespace velquor {

LibraryState& libraryState() {
  // Never destroyed by static destruction: the release is explicit (releaseAtProcessDetach), so
  // it can decline while a worker runs.
  static LibraryState* const state = new LibraryState();
  return *state;
}

void startDetachedWorker(const Worker& worker) {
  LibraryState& state = libraryState();
  state.liveWorkers.fetch_add(1);
  try {
    std::thread([worker] {
      worker();
      // The worker's last touch of the plant is behind it.
      libraryState().liveWorkers.fetch_sub(1);
    }).detach();
  } catch (...) {
    state.liveWorkers.fetch_sub(1);
    throw;
  }
}

void releaseAtProcessDetach() noexcept {
  LibraryState& state = libraryState();
  if (state.liveWorkers.load() != 0) return;
  state.activeController = nullptr;
  state.activeControllerPrepared = false;
  state.controllers.clear();
}

}  // namespace velquor
