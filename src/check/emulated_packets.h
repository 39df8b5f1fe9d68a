// EmulatedPackets: the checking module's packet source over a plant, for the shared hand-off loop
// (emulation/hand_off.h): the emulator's own packet schedule (emulation/packet_schedule.h), with
// the same draws in the same order, at a speed (replay/speed.h).
//
// At the recorded speed it is exactly the emulator's source: the schedule over the calendar and
// real sleeps. At any other speed the schedule runs on PacedClock: a virtual clock that starts at
// the calendar time of the start and moves on by each drawn wait, as plant-logger generate's
// does, while the real sleep is the drawn wait divided by the factor (none at max). So each
// build's engine is seeded from the second the emulator's would be seeded from on a machine with
// no scheduling delay and a host that acknowledges at once: the packets are the emulator's, only
// sooner or later. (On the calendar, at max, every build within one real second would choose
// alike.)
//
// Made and called on the worker's thread, with the block's mutex held, as every source is.
#ifndef VELQUOR_CHECK_EMULATED_PACKETS_H_
#define VELQUOR_CHECK_EMULATED_PACKETS_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "config/plant.h"
#include "emulation/hand_off.h"
#include "emulation/packet_schedule.h"
#include "replay/speed.h"

namespace velquor {

// The virtual time of the schedule, and the real time that a wait takes at the speed.
class PacedClock {
 public:
  // start: nanoseconds since 1970 (UTC). speed: anything but recorded.
  PacedClock(std::int64_t start, Speed speed) : time(start), speed(speed) {}

  std::int64_t calendarSeconds() const { return time.calendarSeconds(); }
  // Throws std::overflow_error past the last time the virtual clock holds (the year 2262).
  void sleepMilliseconds(std::int32_t milliseconds);

 private:
  VirtualClock time;
  Speed speed;
};

class EmulatedPackets {
 public:
  EmulatedPackets(std::shared_ptr<Plant> plant, Speed speed);

  PacketBytes operator()();
  // A packet of every channel and point, built now out of turn by the plant's own generation and
  // encoder, seeded from the clock's calendar second as a build of the schedule is: a scenario's
  // all-channels fault. Valid until the next build; the schedule's own draws are left alone.
  PacketBytes buildFullPacket();

 private:
  // The worker's share; destroyed with the source when the hand-off leaves its loop, after the
  // schedule that builds from it.
  const std::shared_ptr<Plant> plant;
  std::optional<PacketSchedule<CalendarClock>> recorded;  // at the recorded speed
  std::optional<PacketSchedule<PacedClock>> paced;        // at any other
};

}  // namespace velquor

#endif  // VELQUOR_CHECK_EMULATED_PACKETS_H_
