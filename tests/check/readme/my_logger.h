// MyLogger: the stand-in for a logger of one's own in the guide's regression-test example, which
// the tests build as docs/guide.md shows it. It loads a module by name (the loader's search: the
// test puts the build's module folder on LD_LIBRARY_PATH), keeps a control block, and plays the
// logger's side of the hand-off on the calling thread.
//
// runUntilPackets gives up after kPatience, so a module that kept the recorded gaps of a capture
// (half a minute for the example's) fails the test instead of passing slowly.
#ifndef VELQUOR_TESTS_CHECK_README_MY_LOGGER_H_
#define VELQUOR_TESTS_CHECK_README_MY_LOGGER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "support/loaded_module.h"

class MyLogger {
 public:
  static constexpr std::chrono::seconds kPatience{5};

  explicit MyLogger(const char* module) : loaded(module) {
    if (!loaded.loaded()) throw std::runtime_error(loaded.error());
    control.buffer = &buffer;
    control.promise = &promise;
  }
  ~MyLogger() {
    if (started) stop();
  }
  MyLogger(const MyLogger&) = delete;
  MyLogger& operator=(const MyLogger&) = delete;

  void prepare(const std::string& file, std::int32_t plant) { loaded.set(file, plant); }
  void onPacket(std::function<void(const std::vector<unsigned char>&)> handler) {
    this->handler = std::move(handler);
  }

  // Starts the module, takes count packets, then stops it and waits for its end.
  void runUntilPackets(std::size_t count) {
    loaded.run(&control);
    started = true;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::unique_lock<std::mutex> lock(control.mutex);
    for (std::size_t taken = 0; taken < count; ++taken) {
      // Woken by the worker's notification of a packet; the buffer is tested first.
      if (!control.condition.wait_until(lock, deadline, [this] { return !buffer.empty(); })) {
        throw std::runtime_error("MyLogger: fewer packets than asked for within 5 s");
      }
      if (handler) handler(buffer);
      buffer.clear();
      control.condition.notify_one();  // the acknowledgement
    }
    lock.unlock();
    stop();
  }

 private:
  // 's' without the mutex, then acknowledgements until the promise holds its value.
  void stop() {
    started = false;
    control.state.store('s');
    std::future<int> ended = promise.get_future();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (ended.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) std::terminate();  // the block must stay
      std::unique_lock<std::mutex> lock(control.mutex);
      if (control.condition.wait_for(lock, std::chrono::milliseconds(5),
                                     [this] { return !buffer.empty(); })) {
        buffer.clear();
        control.condition.notify_one();
      }
    }
  }

  velquor::testing::LoadedModule loaded;
  std::vector<unsigned char> buffer;
  std::promise<int> promise;
  ControlData control;
  std::function<void(const std::vector<unsigned char>&)> handler;
  bool started = false;
};

#endif  // VELQUOR_TESTS_CHECK_README_MY_LOGGER_H_
