#include "emulation/worker.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <future>
#include <iostream>
#include <limits>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "emulation/hooks.h"
#include "format/wire_format.h"

namespace velquor {

namespace {

// The state is the logger's; every read here is a sequentially consistent load.
char readState(const ControlData& control) { return control.state.load(std::memory_order_seq_cst); }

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

}  // namespace

void Worker::pause() const {
  std::future<void> fut;
  try {
    fut = std::async(std::launch::async, [control = control] { pollUntilRunOrStop(*control); });
  } catch (const std::system_error&) {
    // No thread for the task: poll here instead, at the same interval.
    pollUntilRunOrStop(*control);
    return;
  }
  // Blocks until the task has seen 'r' or 's'; the task sleeps between its polls, so the pause
  // costs no processor time. The mutex stays held throughout.
  fut.wait();
}

void Worker::operator()() const {
  try {
    std::cout << "DLL starts to run" << std::endl;
  } catch (...) {
    // Standard output may throw only when the logger enabled exceptions on it; carry on.
  }

  try {
    const std::int64_t t = hooks().calendarSeconds();
    std::mt19937 RandomEngine(static_cast<std::uint32_t>(t));
    std::uniform_int_distribution<std::int32_t> Timeout(0, 3000);
    std::int32_t buildCount = 0;

    for (;;) {
      // Held for the whole cycle; the logger gets the mutex only while we wait below.
      std::unique_lock<std::mutex> lock(control->mutex);
      if (readState(*control) == 's') break;
      if (readState(*control) == 'b') {
        pause();
        if (readState(*control) == 's') break;
      }

      hooks().sleepMilliseconds(Timeout(RandomEngine));
      const unsigned char* packet = nullptr;
      for (;;) {
        const bool randomSelection = buildCount >= 4;
        if (buildCount < std::numeric_limits<std::int32_t>::max()) ++buildCount;
        packet = plant->buildPacket(randomSelection);
        if (packet != nullptr) break;
        // Nothing was selected; the state is not examined during these retries.
        hooks().sleepMilliseconds(Timeout(RandomEngine));
      }

      const auto length = static_cast<std::size_t>(loadInt32(packet));
      control->buffer->assign(packet, packet + length);
      // Wakes the logger's consumer waiting for a packet.
      control->condition.notify_one();
      // No predicate: the first wake-up, whatever its cause, ends the hand-off. The logger wakes
      // us after it has taken the packet.
      control->condition.wait(lock);
    }
  } catch (const std::exception& failure) {
    try {
      std::cout << "Emulator stopped after a failure: " << failure.what() << std::endl;
    } catch (...) {
    }
  } catch (...) {
    try {
      std::cout << "Emulator stopped after an unknown failure" << std::endl;
    } catch (...) {
    }
  }

  // The mutex is released here. Wakes every consumer still waiting, so that none waits for good
  // once no packet will come.
  control->condition.notify_all();
  if (control->promise != nullptr) {
    try {
      control->promise->set_value(1);
    } catch (const std::future_error& failure) {
      // A promise that already held a value: the logger handed us a used one.
      try {
        std::cout << "Emulator could not set the promise: " << failure.what() << std::endl;
      } catch (...) {
      }
    }
  }
  try {
    std::cout << "Emulator ended" << std::endl;
  } catch (...) {
  }
}

}  // namespace velquor
