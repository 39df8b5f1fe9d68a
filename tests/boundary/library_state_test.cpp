// The module's lifetime in-process: what the detach clean-up does while a worker runs, with waits
// shortened through the hooks and a test host playing the logger's side.
#include "boundary/library_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "emulation/hooks.h"
#include "support/boiler_plant.h"
#include "support/capture_stdout.h"
#include "support/temp_file.h"
#include "support/test_host.h"
#include "support/waiting.h"

namespace velquor {
namespace {

using testing::CaptureStdout;
using testing::configurationOf;
using ::testing::Eq;
using testing::isABoilerPacket;
using testing::kBoilerDescription;
using testing::kHangGuard;
using testing::TempFile;
using testing::TestHost;
using testing::waitUntil;
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// Plant 1 is the boiler, each of whose packets is one of three literal byte strings; plant 2 has
// other names, so a packet built from it differs.
constexpr std::string_view kMixerDescription = R"({"Name": "B", "Channels": [{"Name": "Mixer",
  "Points": [{"Name": "S1", "Type": "Flow speed", "Min": 2, "Max": 2}]}]})";

// Plant 2's one point is all or nothing, so each of its packets is this one.
const Bytes kPlantBPacket = {0x1D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                             0x00, 0x00, 'M',  'i',  'x',  'e',  'r',  0x00, 'S',  '1',
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40};

void expectEach(const std::vector<Bytes>& packets, const auto& matcher) {
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(packets[i], matcher);
  }
}

// Stores 's' when the first packet is handed over.
void stopAtTheFirstPacket(std::size_t index, ControlData& control) {
  if (index == 0) control.state.store('s');
}

bool noWorkerLive() { return libraryState().liveWorkers.load() == 0; }

// Generation seeds from the calendar second, so under the real clock the builds of one second all
// choose alike, and one that chooses nothing is retried until the second is over. A clock that
// steps a second per reading gives every build a seed of its own.
std::atomic<std::int64_t> clockReadings{0};
std::int64_t steppingClock() { return 1'700'000'000 + clockReadings.fetch_add(1); }

class LibraryStateTest : public ::testing::Test {
 protected:
  LibraryStateTest() : config(configurationOf({kBoilerDescription, kMixerDescription})) {}

  // A worker left running would use the hooks, and the plant, after the test: stop there.
  void TearDown() override {
    if (!waitUntil(noWorkerLive, milliseconds(10000))) {
      std::fputs("LibraryStateTest: a worker is still running; aborting\n", stderr);
      std::abort();
    }
  }

  void prepare(std::int32_t plantNumber) {
    const CaptureStdout quiet;
    SetVelquorPlantEmulator(config.path(), plantNumber);
  }

  const ScopedHooks shortWaits{[] {
    Hooks shortened = defaultHooks();
    shortened.calendarSeconds = &steppingClock;
    shortened.sleepMilliseconds = [](std::int32_t) {
      std::this_thread::sleep_for(milliseconds(1));
    };
    shortened.pausePollInterval = milliseconds(20);
    return shortened;
  }()};
  const TempFile config;
};

TEST_F(LibraryStateTest, DetachWhileAWorkerRunsReleasesNothingAndTheWorkerGoesOn) {
  prepare(1);
  const LibraryState& state = libraryState();
  const Controller* const active = state.activeController.get();
  {
    TestHost host;
    RunVelquorPlantEmulator(&host.block());
    host.startConsuming();
    ASSERT_TRUE(host.waitForPackets(2, kHangGuard));

    // The process ends under a running emulator: the clean-up must leave the plant in place.
    releaseAtProcessDetach();
    EXPECT_EQ(state.activeController.get(), active);
    EXPECT_TRUE(state.activeControllerPrepared);

    const std::size_t seen = host.packetCount();
    ASSERT_TRUE(host.waitForPackets(seen + 20, kHangGuard));
    ASSERT_TRUE(host.stopAndWait());
    expectEach(host.packets(), isABoilerPacket());
  }

  // Once no worker is left, the clean-up releases the plant and forgets it.
  ASSERT_TRUE(waitUntil(noWorkerLive, kHangGuard));
  releaseAtProcessDetach();
  EXPECT_TRUE(state.activeController == nullptr);
  EXPECT_FALSE(state.activeControllerPrepared);
}

TEST_F(LibraryStateTest, ReplacedPlantServesItsWorkerAndIsFreedBeforeThePromise) {
  prepare(1);
  const LibraryState& state = libraryState();
  const std::weak_ptr<const Controller> plantA = state.activeController;
  TestHost host;
  RunVelquorPlantEmulator(&host.block());
  host.startConsuming();
  ASSERT_TRUE(host.waitForPackets(2, kHangGuard));

  prepare(2);
  EXPECT_FALSE(plantA.expired()) << "plant A was freed under its worker";
  const std::size_t seen = host.packetCount();
  ASSERT_TRUE(host.waitForPackets(seen + 20, kHangGuard));

  host.block().state.store('s');
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
  // The worker gives its share up as it leaves its loop, before it sets the promise.
  EXPECT_TRUE(plantA.expired()) << "plant A outlived its last worker";
  ASSERT_TRUE(host.stopAndWait());
  expectEach(host.packets(), isABoilerPacket());
  EXPECT_TRUE(state.activeControllerPrepared);
}

// The resident size of this process, in kB, from the kernel's status file; -1 if unreadable.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Standard output that drops what is written, so that the reports cost no memory.
class DiscardedOutput : public std::streambuf {
 public:
  DiscardedOutput() : saved(std::cout.rdbuf(this)) {}
  ~DiscardedOutput() override { std::cout.rdbuf(saved); }
  DiscardedOutput(const DiscardedOutput&) = delete;
  DiscardedOutput& operator=(const DiscardedOutput&) = delete;

 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }

 private:
  std::streambuf* const saved;
};

TEST_F(LibraryStateTest, TenThousandPreparationsKeepResidentMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator holds freed memory back; resident size says nothing";
#endif
  long afterFirstHundred = 0;
  {
    const DiscardedOutput discarded;
    for (int preparation = 1; preparation <= 10000; ++preparation) {
      SetVelquorPlantEmulator(VELQUOR_EXAMPLE_CONFIG, 1 + preparation % 3);
      if (preparation == 100) afterFirstHundred = residentKiB();
    }
  }
  const long afterAll = residentKiB();
  ASSERT_GT(afterFirstHundred, 0);
  std::printf("resident memory after 100 preparations: %ld kB, after 10000: %ld kB\n",
              afterFirstHundred, afterAll);
  RecordProperty("resident_kib_after_100", std::to_string(afterFirstHundred));
  RecordProperty("resident_kib_after_10000", std::to_string(afterAll));
  EXPECT_LE(afterAll - afterFirstHundred, 1024);
  EXPECT_TRUE(libraryState().activeControllerPrepared);
}

// Packet number index (from 0) is the moment to try a start: the worker waits in its hand-off,
// the buffer has just been emptied and the state is 'r', so only the running worker can refuse.
struct StartDuringAHandOff {
  std::size_t at;
  std::string thrown;  // written on the consumer thread, read after it has been joined
  void operator()(std::size_t index, ControlData& control) {
    if (index == at) thrown = testing::thrownBy([&] { RunVelquorPlantEmulator(&control); });
  }
};

TEST_F(LibraryStateTest, SecondStartOverTheRunningPlantIsRefusedAndTouchesNothing) {
  prepare(1);
  const int threadsBefore = testing::threadCount();
  TestHost running;
  RunVelquorPlantEmulator(&running.block());
  running.startConsuming();
  ASSERT_TRUE(running.waitForPackets(1, kHangGuard));
  const int threadsRunning = testing::threadCount();

  // Another block, set up as a logger sets one up.
  Bytes buffer;
  std::promise<int> promise;
  ControlData second;
  second.buffer = &buffer;
  second.promise = &promise;
  EXPECT_EQ(testing::thrownBy([&] { RunVelquorPlantEmulator(&second); }),
            "Emulator already running");
  EXPECT_EQ(second.state.load(), 'r');
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(promise.get_future().wait_for(milliseconds(0)), std::future_status::timeout);
  EXPECT_FALSE(testing::isHeldElsewhere(second.mutex));
  EXPECT_EQ(libraryState().liveWorkers.load(), 1);
  EXPECT_EQ(testing::threadCount(), threadsRunning);

  ASSERT_TRUE(running.stopAndWait());
  expectEach(running.packets(), isABoilerPacket());
  ASSERT_TRUE(waitUntil(noWorkerLive, kHangGuard));
  EXPECT_TRUE(waitUntil([&] { return testing::threadCount() <= threadsBefore; }, kHangGuard));
}

TEST_F(LibraryStateTest, SameBlockHandedInAgainWhileItsWorkerRunsIsRefused) {
  prepare(1);
  StartDuringAHandOff attempt{.at = 2, .thrown = {}};
  TestHost host({.onPacket = std::ref(attempt)});
  RunVelquorPlantEmulator(&host.block());
  host.startConsuming();
  ASSERT_TRUE(host.waitForPackets(6, kHangGuard));
  ASSERT_TRUE(host.stopAndWait());
  EXPECT_EQ(attempt.thrown, "Emulator already running");
  // The live count drops after the worker's last line, which follows the promise.
  EXPECT_TRUE(waitUntil(noWorkerLive, kHangGuard));
  expectEach(host.packets(), isABoilerPacket());
}

TEST_F(LibraryStateTest, ABlockWhoseWorkerRunsIsRefusedBeforeItsBufferIsRead) {
  prepare(1);
  TestHost host;
  RunVelquorPlantEmulator(&host.block());
  host.startConsuming();
  ASSERT_TRUE(host.waitForPackets(2, kHangGuard));
  const int threadsRunning = testing::threadCount();

  // Handed in from this thread, without the mutex, while the worker fills the buffer: reading
  // the buffer then would race with the worker (ThreadSanitizer reports it). After the second
  // preparation the block's worker runs over a plant that is no longer the active one.
  for (const std::int32_t preparedAgain : {0, 2}) {
    SCOPED_TRACE(preparedAgain);
    if (preparedAgain != 0) prepare(preparedAgain);
    for (int attempt = 0; attempt < 20; ++attempt) {
      ASSERT_EQ(testing::thrownBy([&] { RunVelquorPlantEmulator(&host.block()); }),
                "Emulator already running");
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
  EXPECT_EQ(libraryState().liveWorkers.load(), 1);
  EXPECT_EQ(testing::threadCount(), threadsRunning);
  ASSERT_TRUE(host.stopAndWait());
  expectEach(host.packets(), isABoilerPacket());
}

TEST_F(LibraryStateTest, PlantPreparedWhileAWorkerRunsOnTheOldOneStartsAtOnce) {
  prepare(1);
  TestHost first;
  RunVelquorPlantEmulator(&first.block());
  first.startConsuming();
  ASSERT_TRUE(first.waitForPackets(1, kHangGuard));

  prepare(2);
  TestHost second;
  EXPECT_EQ(testing::thrownBy([&] { RunVelquorPlantEmulator(&second.block()); }),
            "<nothing thrown>");
  second.startConsuming();
  ASSERT_TRUE(second.waitForPackets(3, kHangGuard));
  ASSERT_TRUE(first.waitForPackets(first.packetCount() + 3, kHangGuard));
  ASSERT_TRUE(first.stopAndWait());
  ASSERT_TRUE(second.stopAndWait());
  expectEach(first.packets(), isABoilerPacket());
  expectEach(second.packets(), Eq(kPlantBPacket));
}

TEST_F(LibraryStateTest, RestartRightAfterThePromiseIsAcceptedEveryTime) {
  constexpr int kRestarts = 100;
  prepare(1);
  auto current = std::make_unique<TestHost>(TestHost::Options{.onPacket = &stopAtTheFirstPacket});
  RunVelquorPlantEmulator(&current->block());
  current->startConsuming();
  for (int restart = 1; restart <= kRestarts; ++restart) {
    SCOPED_TRACE(restart);
    // Set up before the end, so that the start follows the promise at once.
    auto next = std::make_unique<TestHost>(TestHost::Options{.onPacket = &stopAtTheFirstPacket});
    ASSERT_TRUE(current->waitForPromise(kHangGuard));
    ASSERT_EQ(testing::thrownBy([&] { RunVelquorPlantEmulator(&next->block()); }),
              "<nothing thrown>");
    next->startConsuming();
    ASSERT_TRUE(current->stopAndWait());
    expectEach(current->packets(), isABoilerPacket());
    current = std::move(next);
  }
  ASSERT_TRUE(current->stopAndWait());
}

}  // namespace
}  // namespace velquor
