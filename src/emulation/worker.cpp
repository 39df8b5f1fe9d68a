#include "emulation/worker.h"

#include <memory>
#include <utility>

#include "emulation/hand_off.h"
#include "emulation/packet_schedule.h"

namespace velquor {

namespace {

// The emulator's packet source: the packet schedule over the calendar and real sleeps. Made on
// the worker's thread once the start line is out, which is when the worker's engine reads the
// calendar; runs there with the block's mutex held, and does not look at the state, not even
// during the retries of an empty build. Never runs out of packets.
class BuiltPackets {
 public:
  explicit BuiltPackets(std::shared_ptr<Plant> plant)
      : plant(std::move(plant)), schedule(*this->plant, CalendarClock()) {}

  PacketBytes operator()() { return schedule.next(); }

 private:
  // The worker's share; destroyed with the source when the hand-off leaves its loop, after the
  // schedule that builds from it.
  const std::shared_ptr<Plant> plant;
  PacketSchedule<CalendarClock> schedule;
};

}  // namespace

void Worker::operator()() {
  runHandOff(*control,
             [share = std::move(plant)]() mutable { return BuiltPackets(std::move(share)); });
}

}  // namespace velquor
