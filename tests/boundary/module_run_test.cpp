// A module loaded with dlopen, as a logger loads it. The run over the shipped module keeps its
// waits (0 to 3000 ms before each packet); the pause, whose timing is the pause task's poll of
// 1000 ms, runs over the test build whose random waits last 0 to 100 ms
// (tests/host/short_wait_module.cpp) and whose poll is the shipped one. This program does not
// link the core library: everything it reaches goes through the two exported names.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "support/capture_stdout.h"
#include "support/loaded_module.h"
#include "support/test_host.h"
#include "support/waiting.h"
#include "support/wake_up_lateness.h"

namespace velquor {
namespace {

using testing::CaptureStdout;
using testing::kHangGuard;
using testing::LoadedModule;
using testing::LockedCapture;
using testing::TestHost;
using testing::threadCount;
using testing::waitUntil;
using testing::WakeUpLateness;
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

double processorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The start of a full packet of the bundled example's first plant: 650 bytes, six channels, the
// first with four points, named "Boiler 1", whose first point is "TI-101 Water outlet".
const Bytes kFullPacketStart = {0x8A, 0x02, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
                                0x00, 'B',  'o',  'i',  'l',  'e',  'r',  ' ',  '1',  0x00, 'T',
                                'I',  '-',  '1',  '0',  '1',  ' ',  'W',  'a',  't',  'e',  'r',
                                ' ',  'o',  'u',  't',  'l',  'e',  't',  0x00};

// On the shipped module: the one run of this program at the shipped pace, with the shipped
// sleep, the lines it prints and the threads it leaves.
TEST(ModuleRunTest, RunsTwoPacketsWithTheShippedWaitsAndStops) {
  const int threadsBefore = threadCount();
  LoadedModule module(VELQUOR_MODULE_PATH);
  ASSERT_TRUE(module.loaded()) << module.error();
  const LockedCapture out;
  module.set(VELQUOR_EXAMPLE_CONFIG, 1);
  const std::size_t preparationLines = out.completeLines().size();

  {
    TestHost host({.onPacket = [](std::size_t index, ControlData& control) {
      if (index == 1) control.state.store('s');
    }});
    module.run(&host.block());
    host.startConsuming();
    // Two waits of at most 3000 ms each.
    ASSERT_TRUE(host.waitForPackets(2, kHangGuard));
    // The stop was stored during the second hand-off: the next cycle ends at once.
    ASSERT_TRUE(host.waitForPromise(kHangGuard));
    EXPECT_EQ(host.future().get(), 1);
    const std::vector<Bytes> packets = host.packets();
    ASSERT_EQ(packets.size(), 2u);
    for (const Bytes& packet : packets) {
      ASSERT_EQ(packet.size(), 650u);
      EXPECT_EQ(Bytes(packet.begin(),
                      packet.begin() + static_cast<std::ptrdiff_t>(kFullPacketStart.size())),
                kFullPacketStart);
    }
  }
  ASSERT_TRUE(waitUntil([&] { return threadCount() <= threadsBefore; }, kHangGuard));
  const std::vector<std::string> lines = out.texts();
  ASSERT_EQ(lines.size(), preparationLines + 2);
  EXPECT_EQ(lines[preparationLines], "DLL starts to run");
  EXPECT_EQ(lines[preparationLines + 1], "Emulator ended");
}

TEST(ModuleRunTest, PauseCostsNoProcessorTimeAndAStopEndsItWithinAPoll) {
  LoadedModule module(VELQUOR_SHORT_WAIT_MODULE_PATH);
  ASSERT_TRUE(module.loaded()) << module.error();
  {
    const CaptureStdout quiet;
    module.set(VELQUOR_EXAMPLE_CONFIG, 1);
  }

  TestHost host({.onPacket = [](std::size_t index, ControlData& control) {
    if (index == 0) control.state.store('b');
  }});
  module.run(&host.block());
  host.startConsuming();
  ASSERT_TRUE(host.waitForPackets(1, kHangGuard));
  std::this_thread::sleep_for(milliseconds(100));  // the pause has begun

  const double before = processorSeconds();
  std::this_thread::sleep_for(milliseconds(3000));
  const double used = processorSeconds() - before;
  std::printf("processor time of the process during a 3 s pause: %.4f s\n", used);
  ::testing::Test::RecordProperty("pause_cpu_seconds", std::to_string(used));
  EXPECT_LT(used, 0.3);  // a tenth of one core; a spinning worker would use about 3 s
  EXPECT_EQ(host.packetCount(), 1u);

  // Started after the processor time is read: its wake-ups would count in it.
  const WakeUpLateness lateness;
  const auto stoppedAt = std::chrono::steady_clock::now();
  host.block().state.store('s');
  ASSERT_TRUE(host.waitForPromise(kHangGuard));
  const auto noticedAfter = std::chrono::steady_clock::now() - stoppedAt;
  // One poll of 1000 ms, with room to spare; then the worker and this thread wake.
  EXPECT_LT(noticedAfter, milliseconds(1500) + lateness.margin(3));
  EXPECT_EQ(host.packetCount(), 1u);
}

}  // namespace
}  // namespace velquor
