// A test build of the module, loaded with dlopen as the real one is: the same core and the same
// two entry points, with every random wait cut to 1 ms and announced first to an observer the
// test installs. The observer runs on the worker's thread, with the block's mutex held, at the
// moment the worker is between two packets; a state it stores there is stored "during the wait".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "VelquorPlantEmulator.h"
#include "boundary/library_state.h"
#include "emulation/hooks.h"

namespace {

std::atomic<void (*)(std::int32_t)> observer{nullptr};
std::atomic<std::int32_t> waits{0};

void observedSleep(std::int32_t) {
  const std::int32_t number = waits.fetch_add(1);
  if (const auto watch = observer.load()) watch(number);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

// Installs onWait (null: none), numbers the waits from 0 again and shortens them. Call while no
// worker runs.
extern "C" VELQUOR_EXPORT void ObserveVelquorWaits(void (*onWait)(std::int32_t waitNumber)) {
  waits = 0;
  observer = onWait;
  velquor::hooks().sleepMilliseconds = &observedSleep;
}

// True while a worker still holds its share of the active plant: from its start until it leaves
// its loop, which it does before it sets its promise.
extern "C" VELQUOR_EXPORT bool VelquorWorkerBuilds() {
  return !velquor::libraryState().activeRun.expired();
}
