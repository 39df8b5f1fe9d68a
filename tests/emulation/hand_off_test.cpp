// The shared hand-off loop over sources of fixed bytes: what it places, what it does once the
// source has run out, and when the source is given up. The loop runs on a thread of the test's,
// against a test host that plays the logger's side.
#include "emulation/hand_off.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "emulation/hooks.h"
#include "support/test_host.h"
#include "support/waiting.h"

namespace velquor {
namespace {

using ::testing::ElementsAre;
using testing::isHeldElsewhere;
using testing::LockedCapture;
using testing::TestHost;
using testing::waitUntil;
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// Three byte strings the loop must pass on as they are; it does not read them as packets.
const std::vector<Bytes> kRecorded = {{0x01, 0x02, 0x03}, {0xFF}, {0x00, 0x00, 0x10, 0x20}};

// What the test sees of a source from outside: how often it was called, and whether the promise
// had its value when the source was destroyed.
struct SourceLog {
  std::atomic<int> calls{0};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> destroyedAfterPromise{false};
  std::shared_future<int> promise;
};

// Hands over kRecorded in order, then says it has no more. Throws instead of handing over packet
// number throwAt (from 0), when there is one.
class FixedSource {
 public:
  // Made in place by runHandOff (returned as a prvalue), so it needs neither copy nor move.
  FixedSource(SourceLog& log, int throwAt) : log(log), throwAt(throwAt) {}
  FixedSource(const FixedSource&) = delete;
  FixedSource& operator=(const FixedSource&) = delete;
  ~FixedSource() {
    log.destroyedAfterPromise =
        log.promise.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    log.destroyed = true;
  }

  PacketBytes operator()() {
    log.calls.fetch_add(1);
    if (next == throwAt) throw std::runtime_error("recording unreadable");
    if (next == static_cast<int>(kRecorded.size())) return {};
    const Bytes& packet = kRecorded[static_cast<std::size_t>(next++)];
    return {packet.data(), packet.size()};
  }

 private:
  SourceLog& log;
  const int throwAt;
  int next = 0;
};

class HandOffTest : public ::testing::Test {
 protected:
  ~HandOffTest() override {
    if (loop.joinable()) loop.join();
  }

  // Starts the loop over a FixedSource and the host's consumer.
  void start(TestHost& host, int throwAt = -1) {
    log.promise = host.future();
    out.watch(host.future());
    loop = std::thread([this, &host, throwAt] {
      runHandOff(host.block(), [this, throwAt] {
        linesWhenMade = out.texts();
        return FixedSource(log, throwAt);
      });
    });
    host.startConsuming();
  }

  LockedCapture out;
  ScopedHooks shortPolls{[] {
    Hooks shortened = defaultHooks();
    shortened.pausePollInterval = milliseconds(20);
    return shortened;
  }()};
  SourceLog log;
  std::vector<std::string> linesWhenMade;
  std::thread loop;
};

TEST_F(HandOffTest, PlacesEveryPacketOfTheSourceThenNothingMore) {
  TestHost host;
  start(host);
  ASSERT_TRUE(host.waitForPackets(3, milliseconds(5000)));
  ASSERT_TRUE(waitUntil([&] { return log.calls.load() == 4; }, milliseconds(2000)));
  std::this_thread::sleep_for(milliseconds(100));  // five poll intervals

  EXPECT_EQ(host.packets(), kRecorded);
  EXPECT_EQ(log.calls.load(), 4);  // the empty answer is the last call
  EXPECT_FALSE(log.destroyed.load());
  EXPECT_THAT(linesWhenMade, ElementsAre("DLL starts to run"));

  host.block().state.store('s');
  ASSERT_TRUE(host.waitForPromise(milliseconds(2000)));
  EXPECT_EQ(host.future().get(), 1);
  loop.join();
  EXPECT_TRUE(log.destroyed.load());
  EXPECT_FALSE(log.destroyedAfterPromise.load());
  EXPECT_THAT(out.completeLines(), ElementsAre(LockedCapture::Line{"DLL starts to run", false},
                                               LockedCapture::Line{"Emulator ended", true}));
}

TEST_F(HandOffTest, OnceRunOutItStillPausesResumesAndStops) {
  TestHost host;
  start(host);
  ASSERT_TRUE(waitUntil([&] { return log.calls.load() == 4; }, milliseconds(5000)));

  // Run out and running, it lets the mutex go between its looks at the state.
  EXPECT_TRUE(waitUntil([&] { return !isHeldElsewhere(host.block().mutex); }, milliseconds(1000)));

  host.block().state.store('b');
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(isHeldElsewhere(host.block().mutex));  // a pause keeps the mutex

  host.block().state.store('r');
  EXPECT_TRUE(waitUntil([&] { return !isHeldElsewhere(host.block().mutex); }, milliseconds(1000)));

  host.block().state.store('b');
  std::this_thread::sleep_for(milliseconds(60));
  const auto stoppedAt = std::chrono::steady_clock::now();
  host.block().state.store('s');
  ASSERT_TRUE(host.waitForPromise(milliseconds(2000)));
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, milliseconds(1000));
  EXPECT_EQ(host.packets(), kRecorded);
  EXPECT_EQ(log.calls.load(), 4);
}

TEST_F(HandOffTest, LoggersNotificationEndsTheWaitOfARunOutSource) {
  // Polls far apart: only the host's notification after its stop can end the run in time.
  Hooks slow = defaultHooks();
  slow.pausePollInterval = milliseconds(20000);
  const ScopedHooks slowPolls(slow);
  TestHost host;
  start(host);
  ASSERT_TRUE(waitUntil([&] { return log.calls.load() == 4; }, milliseconds(5000)));
  std::this_thread::sleep_for(milliseconds(20));

  const auto stoppedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.stopAndWait());  // stores 's', then notifies all
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, milliseconds(2000));
}

TEST_F(HandOffTest, FailingSourceEndsTheRunAsAStopDoesAndIsGivenUpFirst) {
  TestHost host;
  start(host, 1);
  ASSERT_TRUE(host.waitForPromise(milliseconds(5000)));
  EXPECT_EQ(host.future().get(), 1);
  loop.join();
  EXPECT_EQ(host.packets(), std::vector<Bytes>{kRecorded[0]});
  EXPECT_TRUE(log.destroyed.load());
  EXPECT_FALSE(log.destroyedAfterPromise.load());
  EXPECT_THAT(out.texts(), ElementsAre("DLL starts to run",
                                       "Emulator stopped after a failure: recording unreadable",
                                       "Emulator ended"));
}

}  // namespace
}  // namespace velquor
