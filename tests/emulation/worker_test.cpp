// The worker loop, run in-process on a detached thread as the entry point starts it, with short
// waits through the hooks, against a test host that plays the logger's side of the hand-off.
#include "emulation/worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "boundary/library_state.h"
#include "config/controller.h"
#include "emulation/hooks.h"
#include "support/boiler_plant.h"
#include "support/capture_stdout.h"
#include "support/temp_file.h"
#include "support/test_host.h"
#include "support/waiting.h"
#include "support/wake_up_lateness.h"

namespace velquor {
namespace {

using testing::CaptureStdout;
using testing::configurationOf;
using ::testing::ElementsAre;
using testing::isABoilerPacket;
using testing::isHeldElsewhere;
using testing::kBoilerDescription;
using testing::kBoilerFullPacket;
using testing::kHangGuard;
using testing::LockedCapture;
using ::testing::StartsWith;
using testing::TempFile;
using testing::TestHost;
using testing::waitUntil;
using testing::WakeUpLateness;
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// The hooks count what the worker asks of them. The clock advances one second per reading, so
// every build draws from its own seed, and the run is the same on every machine.
constexpr std::int64_t kFirstSecond = 1'700'000'000;
std::atomic<std::int64_t> clockReadings{0};
std::atomic<int> sleeps{0};
std::atomic<int> sleepsOutOfRange{0};
std::atomic<int> allocations{0};
std::atomic<int> failingAllocation{-1};  // the allocation, counted from 0, that throws

std::int64_t steppingClock() { return kFirstSecond + clockReadings.fetch_add(1); }

void countedSleep(std::int32_t milliseconds) {
  sleeps.fetch_add(1);
  if (milliseconds < 0 || milliseconds > 3000) sleepsOutOfRange.fetch_add(1);
}

std::unique_ptr<unsigned char[]> countedAllocate(std::size_t size) {
  if (allocations.fetch_add(1) == failingAllocation.load()) throw std::bad_alloc();
  return std::make_unique<unsigned char[]>(size);
}

Hooks testHooks(milliseconds pollInterval) {
  return Hooks{&steppingClock, &countedSleep, pollInterval, &countedAllocate};
}

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() : config(configurationOf({kBoilerDescription})), controller(config.path(), 0) {
    clockReadings = 0;
    sleeps = 0;
    sleepsOutOfRange = 0;
    allocations = 0;
    failingAllocation = -1;
  }

  void SetUp() override {
    ASSERT_TRUE(controller.prepare()) << controller.getErrorStream().str();
    out.forget();
  }

  // The worker and the host refer to the hooks, the capture and the plant: they must be gone
  // before those are. A worker that did not end would use them after the test; stop there.
  void TearDown() override {
    if (!waitUntil([] { return libraryState().liveWorkers.load() == 0; }, milliseconds(10000))) {
      std::fputs("WorkerTest: a worker is still running; aborting\n", stderr);
      std::abort();
    }
  }

  void start(TestHost& host) {
    startDetachedWorker(Worker(&host.block(), controller.getPlant()));
    host.startConsuming();
  }

  LockedCapture out;
  ScopedHooks shortWaits{testHooks(milliseconds(20))};
  TempFile config;
  Controller controller;
};

// Stores state into the block when packet number index is handed over.
auto storeAt(std::vector<std::pair<std::size_t, char>> script) {
  return [script = std::move(script)](std::size_t index, ControlData& control) {
    for (const auto& [at, state] : script) {
      if (at == index) control.state.store(state);
    }
  };
}

TEST_F(WorkerTest, FirstFourPacketsAreFullLaterOnesSubsets) {
  TestHost host({.onPacket = storeAt({{23, 's'}})});
  start(host);
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
  EXPECT_EQ(host.future().get(), 1);

  const std::vector<Bytes> packets = host.packets();
  ASSERT_EQ(packets.size(), 24u);
  int subsets = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    if (i < 4) {
      EXPECT_EQ(packets[i], kBoilerFullPacket);
    } else {
      EXPECT_THAT(packets[i], isABoilerPacket());
      if (packets[i] != kBoilerFullPacket) ++subsets;
    }
  }
  EXPECT_GT(subsets, 0);
}

TEST_F(WorkerTest, RetriesWithANewWaitUntilSomethingIsSelected) {
  // What the worker must hand over, from a second plant of the same description under a fixed
  // clock: the worker's start reads second 0; builds 1 to 4 are full; from build 5 on, every
  // build that selects nothing is retried in the next second.
  constexpr std::size_t kPackets = 16;
  std::vector<Bytes> expected;
  int expectedBuilds = 0;
  {
    static std::atomic<std::int64_t> fixedSecond{0};
    Hooks fixed = testHooks(milliseconds(20));
    fixed.calendarSeconds = [] { return fixedSecond.load(); };
    const ScopedHooks oracleHooks(fixed);
    const CaptureStdout quiet;
    Controller oracle(config.path(), 0);
    ASSERT_TRUE(oracle.prepare());
    while (expected.size() < kPackets) {
      ++expectedBuilds;
      fixedSecond = kFirstSecond + expectedBuilds;
      const unsigned char* packet = oracle.getPlant()->buildPacket(expectedBuilds > 4);
      if (packet != nullptr) expected.emplace_back(packet, packet + packet[0]);
    }
    allocations = 0;
  }
  ASSERT_GT(expectedBuilds, static_cast<int>(kPackets));  // some builds selected nothing

  TestHost host({.onPacket = storeAt({{kPackets - 1, 's'}})});
  start(host);
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
  ASSERT_TRUE(waitUntil([] { return libraryState().liveWorkers.load() == 0; }, kHangGuard));

  EXPECT_EQ(host.packets(), expected);
  EXPECT_EQ(clockReadings.load(), 1 + expectedBuilds);
  EXPECT_EQ(sleeps.load(), expectedBuilds);  // one wait before every attempt, retries included
  EXPECT_EQ(sleepsOutOfRange.load(), 0);
  EXPECT_EQ(allocations.load(), static_cast<int>(kPackets));
}

TEST_F(WorkerTest, PauseStoredDuringAHandOffBeginsAfterTheAcknowledgement) {
  TestHost host({.onPacket = storeAt({{2, 'b'}, {3, 's'}})});
  start(host);
  ASSERT_TRUE(host.waitForPackets(3, kHangGuard));

  // Unpaused, with waits of no length, the next packet would follow within microseconds.
  const int sleepsBefore = sleeps.load();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(host.packetCount(), 3u);
  EXPECT_EQ(sleeps.load(), sleepsBefore);
  EXPECT_TRUE(isHeldElsewhere(host.block().mutex));  // a pause keeps the mutex

  host.block().state.store('r');
  ASSERT_TRUE(host.waitForPackets(4, kHangGuard));
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
  EXPECT_EQ(host.packetCount(), 4u);
}

TEST_F(WorkerTest, StopDuringAPauseEndsWithoutAnotherPacket) {
  TestHost host({.onPacket = storeAt({{0, 'b'}})});
  start(host);
  ASSERT_TRUE(host.waitForPackets(1, kHangGuard));
  std::this_thread::sleep_for(milliseconds(60));

  const WakeUpLateness lateness;
  const auto stoppedAt = std::chrono::steady_clock::now();
  host.block().state.store('s');
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, milliseconds(1000) + lateness.margin(3));
  EXPECT_EQ(host.future().get(), 1);
  ASSERT_TRUE(waitUntil([] { return libraryState().liveWorkers.load() == 0; }, kHangGuard));
  EXPECT_EQ(host.packetCount(), 1u);
  EXPECT_THAT(out.texts(), ElementsAre("DLL starts to run", "Emulator ended"));
}

TEST_F(WorkerTest, RunBetweenTwoPollsDoesNotEndAPause) {
  // Polls half a second apart: the pause task reads 'b' at once, then not again until well
  // after the state has gone back to 'b'.
  const ScopedHooks slowPolls(testHooks(milliseconds(500)));
  TestHost host({.onPacket = storeAt({{0, 'b'}, {1, 's'}})});
  start(host);
  ASSERT_TRUE(host.waitForPackets(1, kHangGuard));

  std::this_thread::sleep_for(milliseconds(250));
  host.block().state.store('r');
  std::this_thread::sleep_for(milliseconds(5));  // long enough for anything that watches closely
  host.block().state.store('b');
  std::this_thread::sleep_for(milliseconds(600));  // past the second poll
  EXPECT_EQ(host.packetCount(), 1u);

  host.block().state.store('r');
  ASSERT_TRUE(host.waitForPackets(2, kHangGuard));
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
  EXPECT_EQ(host.packetCount(), 2u);
}

TEST_F(WorkerTest, OtherCharacterRunsLikeRunButDoesNotEndAPause) {
  TestHost host({.onPacket = storeAt({{0, 'x'}, {2, 'b'}, {3, 's'}})});
  start(host);
  // Packets 1 and 2 are made under 'x'.
  ASSERT_TRUE(host.waitForPackets(3, kHangGuard));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(host.packetCount(), 3u);

  host.block().state.store('x');
  std::this_thread::sleep_for(milliseconds(200));  // ten polls
  EXPECT_EQ(host.packetCount(), 3u);
  EXPECT_TRUE(isHeldElsewhere(host.block().mutex));

  host.block().state.store('r');
  ASSERT_TRUE(host.waitForPackets(4, kHangGuard));
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
  EXPECT_EQ(host.packetCount(), 4u);
}

TEST_F(WorkerTest, BufferHoldsExactlyTheLastPacketWhateverWasLeftInIt) {
  // A logger that does not empty the buffer: it leaves bytes longer, or shorter, than any packet.
  for (const Bytes& left : {Bytes(100, 0xEE), Bytes{0xEE}}) {
    SCOPED_TRACE(left.size());
    TestHost host({.leftInBuffer = left, .onPacket = storeAt({{11, 's'}})});
    start(host);
    ASSERT_TRUE(host.waitForPromise(kHangGuard));
    const std::vector<Bytes> packets = host.packets();
    ASSERT_EQ(packets.size(), 12u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_THAT(packets[i], isABoilerPacket());
    }
    ASSERT_TRUE(host.stopAndWait());
    ASSERT_TRUE(waitUntil([] { return libraryState().liveWorkers.load() == 0; }, kHangGuard));
  }
}

TEST_F(WorkerTest, EndWakesWaitersThenSetsThePromiseThenPrints) {
  TestHost host({.onPacket = storeAt({{0, 'b'}})});
  out.watch(host.future());
  start(host);
  ASSERT_TRUE(host.waitForPackets(1, kHangGuard));
  std::this_thread::sleep_for(milliseconds(60));

  // The host now waits on the condition (its deadline is far off) and only the worker's final
  // notification can wake it, as the stop is stored without a notification.
  const WakeUpLateness lateness;
  const auto stoppedAt = std::chrono::steady_clock::now();
  host.block().state.store('s');
  ASSERT_TRUE(host.waitForStopSeen(kHangGuard));
  EXPECT_LT(*host.stopSeen() - stoppedAt, milliseconds(1000) + lateness.margin(3));
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
  EXPECT_EQ(host.future().get(), 1);

  // The line may come after the future is ready, but the promise is set before the line.
  ASSERT_TRUE(waitUntil([] { return libraryState().liveWorkers.load() == 0; }, kHangGuard));
  EXPECT_THAT(out.completeLines(), ElementsAre(LockedCapture::Line{"DLL starts to run", false},
                                               LockedCapture::Line{"Emulator ended", true}));
}

TEST_F(WorkerTest, FailureEndsTheWorkerAsAStopDoes) {
  failingAllocation = 2;  // the third packet
  TestHost host;
  start(host);
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
  EXPECT_EQ(host.future().get(), 1);
  ASSERT_TRUE(waitUntil([] { return libraryState().liveWorkers.load() == 0; }, kHangGuard));
  EXPECT_EQ(host.packetCount(), 2u);
  EXPECT_THAT(out.texts(),
              ElementsAre("DLL starts to run", "Emulator stopped after a failure: std::bad_alloc",
                          "Emulator ended"));
}

TEST_F(WorkerTest, PromiseThatAlreadyHeldAValueIsReportedNotThrown) {
  std::promise<int> used;
  used.set_value(7);
  TestHost host({.withPromise = false,
                 .workerEnded = [] { return libraryState().liveWorkers.load() == 0; },
                 .onPacket = storeAt({{0, 's'}})});
  host.block().promise = &used;
  start(host);
  ASSERT_TRUE(host.waitForStopSeen(kHangGuard));
  ASSERT_TRUE(waitUntil([] { return libraryState().liveWorkers.load() == 0; }, kHangGuard));
  EXPECT_EQ(used.get_future().get(), 7);
  const std::vector<std::string> lines = out.texts();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "DLL starts to run");
  EXPECT_THAT(lines[1], StartsWith("Emulator could not set the promise: "));
  EXPECT_EQ(lines[2], "Emulator ended");
}

}  // namespace
}  // namespace velquor
