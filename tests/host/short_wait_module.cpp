// A test build of the module for the tests that run a logger over it as a process: the shipped
// module's sources, exports and link options, with one difference. Each of the worker's random
// waits lasts a thirtieth of the drawn 0 to 3000 ms (0 to 100 ms, at microsecond resolution), so
// the worker still spends most of its time between two packets, holding the block's mutex, as
// the shipped one does. A test that needs the worker's pace known names a wait in the logger's
// environment instead, VELQUOR_TEST_WAIT_MS=N: then every wait lasts exactly N ms. The packets,
// the texts, the random draws, the pause task's 1000 ms poll and the stop are the shipped
// module's. Built for the tests only, never installed.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "emulation/hooks.h"

namespace {

constexpr std::int64_t kShortening = 30;

// Set before any worker runs and read only by workers; negative: the drawn wait, shortened.
std::int64_t fixedWaitMilliseconds = -1;

void shortenedSleep(std::int32_t milliseconds) {
  const std::int64_t microseconds = fixedWaitMilliseconds >= 0
                                        ? fixedWaitMilliseconds * 1000
                                        : std::int64_t{milliseconds} * 1000 / kShortening;
  std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

// Runs when the loader maps the module, before a logger can reach an entry point, so no worker
// reads the hooks yet. A wait it cannot read ends the process: a test must not run at a pace it
// did not ask for.
__attribute__((constructor)) void shortenTheWaits() {
  if (const char* const text = std::getenv("VELQUOR_TEST_WAIT_MS")) {
    const char* const end = text + std::strlen(text);
    std::int64_t milliseconds = -1;
    const auto [stop, error] = std::from_chars(text, end, milliseconds);
    if (error != std::errc() || stop != end || milliseconds < 0 || milliseconds > 3000) {
      std::fprintf(stderr, "VELQUOR_TEST_WAIT_MS is not a wait of 0 to 3000 ms: %s\n", text);
      std::abort();
    }
    fixedWaitMilliseconds = milliseconds;
  }
  velquor::hooks().sleepMilliseconds = &shortenedSleep;
}

}  // namespace
