// TestHost: a small logger for tests. It owns a ControlData block, its byte vector and its
// promise, and plays the logger's side of the hand-off on a consumer thread of its own:
//
//   lock; wait (with a deadline) until the buffer holds a packet or the state is 's', testing
//   before the wait and after every wake-up; record the packet; empty the buffer; notify; and,
//   once the state is 's', keep acknowledging until the worker has ended.
//
// The test starts the worker itself (through the entry point, the module, or directly) and
// steers it by storing into block().state without the mutex, as a logger does. onPacket runs
// on the consumer thread with the mutex held, after a packet has been recorded and before it is
// acknowledged: a state stored there is stored "during a hand-off".
//
// Needs only the public header, so it serves tests that load the module with dlopen as well.
// LockedCapture, below, collects standard output while a worker writes to it.
#ifndef VELQUOR_TESTS_SUPPORT_TEST_HOST_H_
#define VELQUOR_TESTS_SUPPORT_TEST_HOST_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VelquorPlantEmulator.h"

namespace velquor::testing {

class TestHost {
 public:
  using Clock = std::chrono::steady_clock;
  using Bytes = std::vector<unsigned char>;

  struct Options {
    // Left in the buffer instead of emptying it on acknowledgement; empty: empty the buffer.
    // Must differ from every packet, so that the host can tell a new packet from its own bytes.
    Bytes leftInBuffer{};
    // False hands the worker a null promise.
    bool withPromise = true;
    // When the worker counts as ended once 's' is stored; null: when the future has its value.
    std::function<bool()> workerEnded{};
    // Bounds the whole life of the consumer thread.
    std::chrono::milliseconds deadline{30000};
    // Runs on the consumer thread, mutex held, before packet number index (from 0) is
    // acknowledged.
    std::function<void(std::size_t index, ControlData& control)> onPacket{};
  };

  explicit TestHost(Options options) : options(std::move(options)) {
    control.buffer = &buffer;
    if (this->options.withPromise) {
      control.promise = &promise;
      ended = promise.get_future().share();
    }
  }
  TestHost() : TestHost(Options{}) {}

  // Stops the worker and waits for its end. A worker that does not end in time still refers to
  // the block, which cannot then be freed safely: the test process is aborted.
  ~TestHost() {
    if (consumer.joinable()) stopAndWait();
    if (consumed && !endConfirmed) {
      std::fputs("TestHost: the worker did not end; aborting\n", stderr);
      std::abort();
    }
  }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  ControlData& block() { return control; }
  std::shared_future<int> future() const { return ended; }

  // Begins consuming; call once the worker has started (a consumer with no worker to end would
  // wait out its deadline when the host is destroyed).
  void startConsuming() {
    consumed = true;
    consumer = std::thread([this] { consume(); });
  }

  // True once at least count packets were recorded, false at the timeout.
  bool waitForPackets(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(recordMutex);
    return recorded.wait_for(lock, timeout, [&] { return packetsSeen.size() >= count; });
  }

  // True once the future has its value, false at the timeout (or without a promise).
  bool waitForPromise(std::chrono::milliseconds timeout) const {
    return ended.valid() && ended.wait_for(timeout) == std::future_status::ready;
  }

  // True once the consumer found the buffer empty with the state 's' (the moment is kept).
  bool waitForStopSeen(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(recordMutex);
    return recorded.wait_for(lock, timeout, [&] { return stopSeenAt.has_value(); });
  }

  std::vector<Bytes> packets() const {
    std::lock_guard<std::mutex> guard(recordMutex);
    return packetsSeen;
  }
  std::size_t packetCount() const {
    std::lock_guard<std::mutex> guard(recordMutex);
    return packetsSeen.size();
  }
  std::optional<Clock::time_point> stopSeen() const {
    std::lock_guard<std::mutex> guard(recordMutex);
    return stopSeenAt;
  }
  // True when the consumer gave up at its deadline before the worker ended.
  bool timedOut() const { return consumerTimedOut.load(); }

  // Stores 's', makes sure the consumer notices it, and joins the consumer, which acknowledges
  // packets until the worker has ended. False when the worker has not ended by the deadline.
  bool stopAndWait() {
    control.state.store('s');
    if (consumer.joinable()) {
      // The lock orders the store before the consumer's next test of its predicate, so the
      // notification cannot fall between its test and its wait. A worker in a hand-off may be
      // woken too; it then sees 's' and ends.
      { std::lock_guard<std::mutex> guard(control.mutex); }
      control.condition.notify_all();
      consumer.join();
    }
    endConfirmed = !consumerTimedOut.load() && workerHasEnded();
    return endConfirmed;
  }

 private:
  bool hasPacket() const {
    return !buffer.empty() && (options.leftInBuffer.empty() || buffer != options.leftInBuffer);
  }

  bool workerHasEnded() const {
    if (options.workerEnded) return options.workerEnded();
    return ended.valid() && ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  void consume() {
    const Clock::time_point deadline = Clock::now() + options.deadline;
    std::unique_lock<std::mutex> lock(control.mutex);
    for (;;) {
      if (control.state.load() != 's') {
        // Woken by the worker's notify_one after it placed a packet, by its notify_all at its
        // end, or by stopAndWait.
        control.condition.wait_until(lock, deadline,
                                     [&] { return hasPacket() || control.state.load() == 's'; });
      } else {
        // The worker's last notification comes before its promise is set, so after a stop the
        // end is polled.
        control.condition.wait_for(lock, std::chrono::milliseconds(5), [&] { return hasPacket(); });
      }
      if (hasPacket()) {
        acknowledge();
        continue;
      }
      if (control.state.load() == 's') {
        noteStopSeen();
        if (workerHasEnded()) return;
      }
      if (Clock::now() >= deadline) {
        consumerTimedOut.store(true);
        return;
      }
    }
  }

  // Called with control.mutex held.
  void acknowledge() {
    std::size_t index = 0;
    {
      std::lock_guard<std::mutex> guard(recordMutex);
      index = packetsSeen.size();
      packetsSeen.push_back(buffer);
    }
    recorded.notify_all();
    if (options.leftInBuffer.empty()) {
      buffer.clear();
    } else {
      buffer = options.leftInBuffer;
    }
    if (options.onPacket) options.onPacket(index, control);
    // Wakes the worker waiting in its hand-off.
    control.condition.notify_one();
  }

  void noteStopSeen() {
    {
      std::lock_guard<std::mutex> guard(recordMutex);
      if (stopSeenAt.has_value()) return;
      stopSeenAt = Clock::now();
    }
    recorded.notify_all();
  }

  const Options options;
  Bytes buffer;
  std::promise<int> promise;
  std::shared_future<int> ended;
  ControlData control;

  // Guards packetsSeen and stopSeenAt. The consumer takes it inside control.mutex; nothing takes
  // control.mutex while holding it.
  mutable std::mutex recordMutex;
  std::condition_variable recorded;
  std::vector<Bytes> packetsSeen;
  std::optional<Clock::time_point> stopSeenAt;
  std::atomic<bool> consumerTimedOut{false};
  std::thread consumer;
  bool consumed = false;      // startConsuming was called
  bool endConfirmed = false;  // stopAndWait saw the worker end
};

// LockedCapture: collects what is written to std::cout for its lifetime, like CaptureStdout, but
// may be read while the worker writes. For every line it keeps whether the watched future (the
// host's, say) had its value when the line was complete.
class LockedCapture : public std::streambuf {
 public:
  struct Line {
    std::string text;
    bool promiseReady;
    bool operator==(const Line&) const = default;
    friend void PrintTo(const Line& line, std::ostream* os) {
      *os << '"' << line.text
          << (line.promiseReady ? "\" (promise ready)" : "\" (promise not ready)");
    }
  };

  LockedCapture() : saved(std::cout.rdbuf(this)) {}
  ~LockedCapture() override { std::cout.rdbuf(saved); }
  LockedCapture(const LockedCapture&) = delete;
  LockedCapture& operator=(const LockedCapture&) = delete;

  void watch(std::shared_future<int> future) {
    std::lock_guard<std::mutex> guard(mutex);
    watched = std::move(future);
  }
  void forget() {
    std::lock_guard<std::mutex> guard(mutex);
    lines.clear();
  }
  std::vector<Line> completeLines() const {
    std::lock_guard<std::mutex> guard(mutex);
    return lines;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const Line& line : completeLines()) result.push_back(line.text);
    return result;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> guard(mutex);
    put(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::lock_guard<std::mutex> guard(mutex);
    for (std::streamsize i = 0; i < count; ++i) put(text[i]);
    return count;
  }

 private:
  void put(char c) {
    if (c != '\n') {
      pending += c;
      return;
    }
    const bool ready =
        watched.valid() && watched.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    lines.push_back({pending, ready});
    pending.clear();
  }

  mutable std::mutex mutex;  // guards everything below
  std::shared_future<int> watched;
  std::string pending;
  std::vector<Line> lines;
  std::streambuf* const saved;
};

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_SUPPORT_TEST_HOST_H_
