// The checking module's emulation at a speed: over PacedClock the emulator's packet schedule
// builds exactly what it builds over the virtual clock from the same start (the packets that
// plant-logger generate writes), and sleeps each drawn wait divided by the factor.
#include "check/emulated_packets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "config/controller.h"
#include "support/capture_stdout.h"
#include "support/wake_up_lateness.h"

namespace velquor {
namespace {

using Bytes = std::vector<unsigned char>;

std::unique_ptr<Controller> preparedExample() {
  const testing::CaptureStdout quiet;  // the preparation's lines
  auto controller = std::make_unique<Controller>(VELQUOR_EXAMPLE_CONFIG, 0);
  EXPECT_TRUE(controller->prepare());
  return controller;
}

Bytes bytesOf(std::span<const unsigned char> packet) { return Bytes(packet.begin(), packet.end()); }

TEST(PacedClockTest, BuildsTheVirtualClocksPacketsAndSleepsTheScaledWaits) {
  // A fraction of a second, so that builds fall on both sides of whole seconds.
  constexpr std::int64_t kStart = 1734000000'250'000'000;
  struct Case {
    const char* speed;
    Speed pace;
    int packets;
  };
  const Case cases[] = {{"max", Speed::max(), 200}, {"1000", Speed::times(1000), 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    const auto referencePlant = preparedExample();
    const auto pacedPlant = preparedExample();
    PacketSchedule<VirtualClock> reference(*referencePlant->getPlant(), VirtualClock(kStart));
    PacketSchedule<PacedClock> paced(*pacedPlant->getPlant(), PacedClock(kStart, c.pace));

    const testing::WakeUpLateness lateness;
    const auto began = std::chrono::steady_clock::now();
    int differing = 0;
    // The builds alone, as this machine makes them now: the paced schedule makes the same.
    std::chrono::nanoseconds referenceBuilds{0};
    for (int i = 0; i < c.packets; ++i) {
      const auto before = std::chrono::steady_clock::now();
      const Bytes expected = bytesOf(reference.next());
      referenceBuilds += std::chrono::steady_clock::now() - before;
      if (expected != bytesOf(paced.next())) ++differing;
    }
    const auto slept = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(differing, 0);

    // The drawn waits, as the virtual clock has added them up.
    const std::chrono::nanoseconds drawn(reference.getClock().getTime() - kStart);
    ASSERT_GT(drawn, std::chrono::seconds(10));
    const auto scaled = c.pace.scale(drawn);
    EXPECT_GE(slept, scaled);
    const int sleeps = scaled > std::chrono::nanoseconds::zero() ? c.packets : 0;
    EXPECT_LT(slept, scaled + 2 * referenceBuilds + std::chrono::milliseconds(500) +
                         lateness.margin(sleeps));
  }
}

}  // namespace
}  // namespace velquor
