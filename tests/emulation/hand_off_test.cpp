// The shared hand-off loop over sources of fixed bytes: what it places, what it does once the
// source has run out, when the source is given up, and how a source's "not yet" waits meet a
// stop and a pause. The loop runs on a thread of the test's,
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
#include "support/wake_up_lateness.h"

namespace velquor {
namespace {

using ::testing::ElementsAre;
using testing::isHeldElsewhere;
using testing::kHangGuard;
using testing::LockedCapture;
using testing::TestHost;
using testing::waitUntil;
using testing::WakeUpLateness;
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

// Hands over kRecorded[i] once the running time has reached dueAt[i], answering "not yet" until
// then, and none after the last. Notes the running time of every call.
class TimedSource {
 public:
  TimedSource(std::vector<RunningTime> dueAt, SourceLog& log, std::vector<RunningTime>& asked)
      : dueAt(std::move(dueAt)), log(log), asked(asked) {}

  NextPacket operator()(RunningTime now) {
    log.calls.fetch_add(1);
    asked.push_back(now);
    if (next == dueAt.size()) return NextPacket::none();
    if (now < dueAt[next]) return NextPacket::notYet(dueAt[next] - now);
    const Bytes& packet = kRecorded[next++];
    return PacketBytes(packet);
  }

 private:
  const std::vector<RunningTime> dueAt;
  SourceLog& log;
  std::vector<RunningTime>& asked;  // the test reads it once the loop has been joined
  std::size_t next = 0;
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

  void startTimed(TestHost& host, std::vector<RunningTime> dueAt) {
    out.watch(host.future());
    loop = std::thread([this, &host, dueAt = std::move(dueAt)]() mutable {
      runHandOff(host.block(), [&] { return TimedSource(std::move(dueAt), log, askedAt); });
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
  std::vector<RunningTime> askedAt;
  std::vector<std::string> linesWhenMade;
  std::thread loop;
};

TEST_F(HandOffTest, PlacesEveryPacketOfTheSourceThenNothingMore) {
  TestHost host;
  start(host);
  ASSERT_TRUE(host.waitForPackets(3, kHangGuard));
  ASSERT_TRUE(waitUntil([&] { return log.calls.load() == 4; }, kHangGuard));
  std::this_thread::sleep_for(milliseconds(100));  // five poll intervals

  EXPECT_EQ(host.packets(), kRecorded);
  EXPECT_EQ(log.calls.load(), 4);  // the empty answer is the last call
  EXPECT_FALSE(log.destroyed.load());
  EXPECT_THAT(linesWhenMade, ElementsAre("DLL starts to run"));

  host.block().state.store('s');
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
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
  ASSERT_TRUE(waitUntil([&] { return log.calls.load() == 4; }, kHangGuard));

  // Run out and running, it lets the mutex go between its looks at the state.
  EXPECT_TRUE(waitUntil([&] { return !isHeldElsewhere(host.block().mutex); }, kHangGuard));

  host.block().state.store('b');
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(isHeldElsewhere(host.block().mutex));  // a pause keeps the mutex

  host.block().state.store('r');
  EXPECT_TRUE(waitUntil([&] { return !isHeldElsewhere(host.block().mutex); }, kHangGuard));

  host.block().state.store('b');
  std::this_thread::sleep_for(milliseconds(60));
  const WakeUpLateness lateness;
  const auto stoppedAt = std::chrono::steady_clock::now();
  host.block().state.store('s');
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, milliseconds(1000) + lateness.margin(3));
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
  ASSERT_TRUE(waitUntil([&] { return log.calls.load() == 4; }, kHangGuard));
  std::this_thread::sleep_for(milliseconds(20));

  // Without the notification the run would end only at a poll, 20 s on.
  const auto stoppedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.stopAndWait());  // stores 's', then notifies all
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, slow.pausePollInterval / 2);
}

TEST_F(HandOffTest, FailingSourceEndsTheRunAsAStopDoesAndIsGivenUpFirst) {
  TestHost host;
  start(host, 1);
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
  EXPECT_EQ(host.future().get(), 1);
  loop.join();
  EXPECT_EQ(host.packets(), std::vector<Bytes>{kRecorded[0]});
  EXPECT_TRUE(log.destroyed.load());
  EXPECT_FALSE(log.destroyedAfterPromise.load());
  EXPECT_THAT(out.texts(), ElementsAre("DLL starts to run",
                                       "Emulator stopped after a failure: recording unreadable",
                                       "Emulator ended"));
}

TEST_F(HandOffTest, StopDuringASourcesWaitEndsItWithinAPollAndPlacesNothingMore) {
  // The second packet is due when no clock gets there: only the stop can end this run.
  TestHost host;
  startTimed(host, {RunningTime::zero(), RunningTime::max()});
  ASSERT_TRUE(host.waitForPackets(1, kHangGuard));
  std::this_thread::sleep_for(milliseconds(200));  // ten poll intervals

  const WakeUpLateness lateness;
  const auto stoppedAt = std::chrono::steady_clock::now();
  host.block().state.store('s');
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, milliseconds(500) + lateness.margin(2));
  loop.join();
  EXPECT_EQ(host.packets(), std::vector<Bytes>{kRecorded[0]});
  // Asked again after every slice of the wait.
  EXPECT_GE(log.calls.load(), 5);
}

TEST_F(HandOffTest, APauseDuringASourcesWaitHoldsItAndIsLeftOutOfTheRunningTime) {
  const WakeUpLateness lateness;
  TestHost host;
  startTimed(host, {RunningTime::zero(), milliseconds(400)});
  ASSERT_TRUE(host.waitForPackets(1, kHangGuard));
  const auto firstAt = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(milliseconds(100));
  host.block().state.store('b');
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_EQ(host.packetCount(), 1u);
  EXPECT_TRUE(isHeldElsewhere(host.block().mutex));  // a pause keeps the mutex
  const auto resumedAt = std::chrono::steady_clock::now();
  host.block().state.store('r');

  ASSERT_TRUE(host.waitForPackets(2, kHangGuard));
  const auto secondAt = std::chrono::steady_clock::now();
  // The rest of the wait, about 300 ms, follows the resume: the 600 ms paused did not count.
  EXPECT_GE(secondAt - resumedAt, milliseconds(200));
  EXPECT_GE(secondAt - firstAt, milliseconds(950));
  EXPECT_LT(secondAt - firstAt, milliseconds(1500) + lateness.margin(4));
  ASSERT_TRUE(host.stopAndWait());
  loop.join();
  EXPECT_EQ(host.packets(), (std::vector<Bytes>{kRecorded[0], kRecorded[1]}));
  // The source saw running time only: about 400 ms when it gave the second packet.
  ASSERT_GE(askedAt.size(), 3u);
  EXPECT_LT(askedAt[askedAt.size() - 2], milliseconds(600) + lateness.margin(4));
}

}  // namespace
}  // namespace velquor
