#include "boundary/library_state.h"

#include "boundary/entry_steps.h"

#include <thread>
#include <utility>

namespace velquor {

LibraryState& libraryState() {
  // Never destroyed by static destruction: the release is explicit (releaseAtProcessDetach), so
  // it can decline while a worker runs.
  static LibraryState* const state = new LibraryState();
  return *state;
}

std::shared_ptr<Plant> shareActivePlant(LibraryState& state) {
  return shareForRun(state.activeController->getPlant(), state.activeController, state.activeRun);
}

void startDetachedWorker(Worker worker) {
  LibraryState& state = libraryState();
  state.liveWorkers.fetch_add(1);
  try {
    std::thread([worker = std::move(worker)]() mutable {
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
  state.activeRun.reset();
  state.activeControllerPrepared = false;
  state.activeController.reset();
}

}  // namespace velquor
