// PacketSchedule: the emulator's pacing and build order, written once over a clock. Each packet
// comes after a random wait of 0 to 3000 ms; a build that selects nothing is retried after a new
// wait; the first four build attempts ask for every channel and point, later ones for a random
// subset. The worker's own RandomEngine, seeded from the clock's calendar second when the
// schedule is made, draws every wait; each build seeds generation's engine from the clock's
// calendar second at that build.
//
// A clock is a small value with two operations:
//   std::int64_t calendarSeconds()              whole seconds since 1970 (UTC), now
//   void sleepMilliseconds(std::int32_t ms)     lets ms milliseconds pass
// CalendarClock is the emulator's: the calendar and real sleeps, through the hooks. VirtualClock
// starts at a given time and only moves when it is told to wait, without sleeping, so a schedule
// over it makes in no time exactly the packets, and at exactly the times, that the emulator
// started at that time would make on a machine with no scheduling delay and a host that
// acknowledges at once.
//
// Threads: a schedule and its clock belong to the thread that calls next(); the plant is built
// from by that thread only (the emulator's worker, under the logger's mutex).
#ifndef VELQUOR_EMULATION_PACKET_SCHEDULE_H_
#define VELQUOR_EMULATION_PACKET_SCHEDULE_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <utility>

#include "config/plant.h"
#include "emulation/hooks.h"
#include "format/wire_format.h"

namespace velquor {

// The emulator's clock: hooks().calendarSeconds and hooks().sleepMilliseconds, the system clock
// and real sleeps unless a test replaced them.
class CalendarClock {
 public:
  std::int64_t calendarSeconds() const { return hooks().calendarSeconds(); }
  void sleepMilliseconds(std::int32_t milliseconds) const {
    hooks().sleepMilliseconds(milliseconds);
  }
};

// A clock that reads a time of its own, in nanoseconds since 1970 (UTC), and advances it by each
// wait at once. It never goes past the last nanosecond that a signed 64-bit count holds
// (2262-04-11T23:47:16.854775807Z): a wait that would is refused with std::overflow_error, and
// the time stays where it was.
class VirtualClock {
 public:
  // start: nanoseconds since 1970, 0 or more.
  explicit VirtualClock(std::int64_t start) : now(start) {}

  std::int64_t calendarSeconds() const { return now / kNanosecondsPerSecond; }
  void sleepMilliseconds(std::int32_t milliseconds) {
    const std::int64_t step = std::int64_t{milliseconds} * kNanosecondsPerMillisecond;
    if (now > std::numeric_limits<std::int64_t>::max() - step) {
      throw std::overflow_error(
          "the virtual clock would pass 2262-04-11T23:47:16.854775807Z, the last time it holds");
    }
    now += step;
  }

  // Nanoseconds since 1970 (UTC).
  std::int64_t getTime() const { return now; }

 private:
  static constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  static constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;

  std::int64_t now;
};

template <typename Clock>
class PacketSchedule {
 public:
  // plant must outlive the schedule, and nothing else may build from it meanwhile. Reads the
  // clock's calendar second once, for the worker's engine.
  PacketSchedule(Plant& plant, Clock clock)
      : plant(plant),
        clock(std::move(clock)),
        RandomEngine(static_cast<std::uint32_t>(this->clock.calendarSeconds())) {}

  // Waits, builds until the plant yields a packet (a new wait before each retry) and returns
  // its bytes, valid until the next call (the plant's next build). Never runs out of packets. A
  // failure of the clock or of the packet's allocation propagates, with no fresh flag left set.
  std::span<const unsigned char> next() {
    clock.sleepMilliseconds(Timeout(RandomEngine));
    for (;;) {
      const bool randomSelection = buildCount >= 4;
      if (buildCount < std::numeric_limits<std::int32_t>::max()) ++buildCount;
      const unsigned char* const packet =
          plant.buildPacket(randomSelection, clock.calendarSeconds());
      if (packet != nullptr) return {packet, static_cast<std::size_t>(loadInt32(packet))};
      clock.sleepMilliseconds(Timeout(RandomEngine));
    }
  }

  const Clock& getClock() const { return clock; }

 private:
  Plant& plant;
  Clock clock;
  // The worker's own engine; shares nothing with generation's, which each build seeds anew.
  std::mt19937 RandomEngine;
  std::uniform_int_distribution<std::int32_t> Timeout{0, 3000};
  // Build attempts so far, empty ones included, held at the 32-bit maximum once it is reached.
  std::int32_t buildCount = 0;
};

}  // namespace velquor

#endif  // VELQUOR_EMULATION_PACKET_SCHEDULE_H_
