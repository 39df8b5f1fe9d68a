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
#include <thread>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "emulation/hooks.h"
#include "support/capture_stdout.h"
#include "support/temp_file.h"
#include "support/test_host.h"
#include "support/waiting.h"

namespace velquor {
namespace {

using ::testing::AnyOf;
using testing::CaptureStdout;
using ::testing::Eq;
using testing::TempFile;
using testing::TestHost;
using testing::waitUntil;
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// Plant 1 has one channel whose two points hold one value each, so each of its packets is one of
// three literal byte strings; plant 2 has other names, so a packet built from it differs.
constexpr const char* kTwoPlants = R"({"Plants": {"Number of plants": 2, "Descriptions": [
  {"Name": "A", "Channels": [{"Name": "Boiler", "Points": [
    {"Name": "T1", "Type": "Temperature", "Min": 21.5, "Max": 21.5},
    {"Name": "L1", "Type": "Level", "Min": 57, "Max": 57}]}]},
  {"Name": "B", "Channels": [{"Name": "Mixer", "Points": [
    {"Name": "S1", "Type": "Flow speed", "Min": 2, "Max": 2}]}]}]}})";

const Bytes kFullPacket = {0x25, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,
                           0x00, 0x00, 'B',  'o',  'i',  'l',  'e',  'r',  0x00, 'T',
                           '1',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x35, 0x40,
                           'L',  '1',  0x00, 0x39, 0x00, 0x00, 0x00};
const Bytes kT1Packet = {0x1E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0x00, 0x00, 'B',  'o',  'i',  'l',  'e',  'r',  0x00, 'T',
                         '1',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x35, 0x40};
const Bytes kL1Packet = {0x1A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                         0x00, 0x00, 0x00, 'B',  'o',  'i',  'l',  'e',  'r',
                         0x00, 'L',  '1',  0x00, 0x39, 0x00, 0x00, 0x00};

auto isAPacketOfPlantA() { return AnyOf(Eq(kFullPacket), Eq(kT1Packet), Eq(kL1Packet)); }

bool noWorkerLive() { return libraryState().liveWorkers.load() == 0; }

// Generation seeds from the calendar second, so under the real clock the builds of one second all
// choose alike, and one that chooses nothing is retried until the second is over. A clock that
// steps a second per reading gives every build a seed of its own.
std::atomic<std::int64_t> clockReadings{0};
std::int64_t steppingClock() { return 1'700'000'000 + clockReadings.fetch_add(1); }

class LibraryStateTest : public ::testing::Test {
 protected:
  LibraryStateTest() : config(kTwoPlants) {}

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
  const Controller* const active = state.activeController;
  {
    TestHost host;
    RunVelquorPlantEmulator(&host.block());
    host.startConsuming();
    ASSERT_TRUE(host.waitForPackets(2, milliseconds(5000)));

    // The process ends under a running emulator: the clean-up must leave the plant in place.
    releaseAtProcessDetach();
    EXPECT_EQ(state.activeController, active);
    EXPECT_TRUE(state.activeControllerPrepared);

    const std::size_t seen = host.packetCount();
    ASSERT_TRUE(host.waitForPackets(seen + 20, milliseconds(5000)));
    ASSERT_TRUE(host.stopAndWait());
    const std::vector<Bytes> packets = host.packets();
    for (std::size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_THAT(packets[i], isAPacketOfPlantA());
    }
  }

  // Once no worker is left, the clean-up releases the plant and forgets it.
  ASSERT_TRUE(waitUntil(noWorkerLive, milliseconds(2000)));
  releaseAtProcessDetach();
  EXPECT_TRUE(state.activeController == nullptr);
  EXPECT_FALSE(state.activeControllerPrepared);
}

}  // namespace
}  // namespace velquor
