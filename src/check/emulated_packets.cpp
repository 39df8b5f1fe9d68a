/*
 * Turns a plant into a stream of packets through one of two schedules. The constructor picks the
 * schedule once from the speed, and every later call goes to whichever one exists.
 */
#include "check/emulated_packets.h"

#include <chrono>
#include <thread>
#include <utility>

#include "format/little_endian.h"

namespace velquor {

void PacedClock::sleepMilliseconds(std::int32_t milliseconds) {
  // Virtual time takes the whole wait whatever the speed: at factor 2, a 1000 ms wait adds 1000 ms
  // here but sleeps 500 ms.
  time.sleepMilliseconds(milliseconds);
  const std::chrono::nanoseconds real = speed.scale(std::chrono::milliseconds(milliseconds));
  if (real > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(real);
}

EmulatedPackets::EmulatedPackets(std::shared_ptr<Plant> plant, Speed speed)
    : plant(std::move(plant)) {
  if (speed.isRecorded()) {
    // The member, not the parameter, which is null once moved from.
    recorded.emplace(*this->plant, CalendarClock());
  } else {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    paced.emplace(*this->plant, PacedClock(now, speed));
  }
}

PacketBytes EmulatedPackets::operator()() {
  return recorded.has_value() ? recorded->next() : paced->next();
}

PacketBytes EmulatedPackets::buildFullPacket() {
  const std::int64_t second = recorded.has_value() ? recorded->getClock().calendarSeconds()
                                                   : paced->getClock().calendarSeconds();
  const unsigned char* const packet = plant->buildPacket(false, second);
  // Every channel selected: a plant of at least one point always yields a packet.
  if (packet == nullptr) return {};
  // The packet's first four bytes give its length.
  return {packet, static_cast<std::size_t>(loadInt32(packet))};
}

}  // namespace velquor
