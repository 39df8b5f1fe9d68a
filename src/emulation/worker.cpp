#include "emulation/worker.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <utility>

#include "emulation/hand_off.h"
#include "emulation/hooks.h"
#include "format/wire_format.h"

namespace velquor {

namespace {

// The emulator's packet source: a random wait, then builds until the plant yields a packet, with
// a new wait before every retry. Made on the worker's thread once the start line is out; runs
// there with the block's mutex held. Never runs out of packets.
class BuiltPackets {
 public:
  explicit BuiltPackets(std::shared_ptr<Plant> plant)
      : plant(std::move(plant)),
        RandomEngine(static_cast<std::uint32_t>(hooks().calendarSeconds())) {}

  PacketBytes operator()() {
    hooks().sleepMilliseconds(Timeout(RandomEngine));
    for (;;) {
      const bool randomSelection = buildCount >= 4;
      if (buildCount < std::numeric_limits<std::int32_t>::max()) ++buildCount;
      // Valid until the next build on this plant, which comes only after the hand-off copied it.
      const unsigned char* const packet = plant->buildPacket(randomSelection);
      if (packet != nullptr) return {packet, static_cast<std::size_t>(loadInt32(packet))};
      // Nothing was selected; the state is not examined during these retries.
      hooks().sleepMilliseconds(Timeout(RandomEngine));
    }
  }

 private:
  // The worker's share; destroyed with the source when the hand-off leaves its loop.
  const std::shared_ptr<Plant> plant;
  // Seeded with the low 32 bits of the calendar time read at the start.
  std::mt19937 RandomEngine;
  std::uniform_int_distribution<std::int32_t> Timeout{0, 3000};
  // Build attempts so far, empty ones included; the first four ask for every channel and point.
  std::int32_t buildCount = 0;
};

}  // namespace

void Worker::operator()() {
  runHandOff(*control,
             [share = std::move(plant)]() mutable { return BuiltPackets(std::move(share)); });
}

}  // namespace velquor
