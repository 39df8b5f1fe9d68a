// A test build of the module for the tests that run a logger over it as a process: the shipped
// module's sources, exports and link options, with one difference. Each of the worker's random
// waits lasts a thirtieth of the drawn 0 to 3000 ms (0 to 100 ms, at microsecond resolution), so
// the worker still spends most of its time between two packets, holding the block's mutex, as
// the shipped one does. The packets, the texts, the random draws, the pause task's 1000 ms poll
// and the stop are the shipped module's. Built for the tests only, never installed.
#include <chrono>
#include <cstdint>
#include <thread>

#include "emulation/hooks.h"

namespace {

constexpr std::int64_t kShortening = 30;

void shortenedSleep(std::int32_t milliseconds) {
  std::this_thread::sleep_for(
      std::chrono::microseconds(std::int64_t{milliseconds} * 1000 / kShortening));
}

// Runs when the loader maps the module, before a logger can reach an entry point, so no worker
// reads the hooks yet.
__attribute__((constructor)) void shortenTheWaits() {
  velquor::hooks().sleepMilliseconds = &shortenedSleep;
}

}  // namespace
