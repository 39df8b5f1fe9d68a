/*
 * Merges a plant's scheduled packets with a scenario's faults into one capture. Each pass of the
 * loop, unless stopped, takes one decision from the injector, adds its wait to a running shift and
 * writes exactly one packet: an injected one, a full one, the front of a queued burst, or the
 * schedule's next. The same injector then supplies the per-fault counts for the closing lines.
 */
#include "modes/generate_scenario.h"

#include <chrono>
#include <deque>
#include <limits>
#include <stdexcept>
#include <vector>

#include "emulation/packet_schedule.h"
#include "format/little_endian.h"
#include "host/text.h"

namespace velquor::logger {

namespace {

// How many packets come between two looks at the stop flag, as in writePackets.
constexpr std::uint64_t kStopCheckInterval = 4096;

// shift must not be negative, or the subtraction guarding the sum could itself overflow. A time of
// exactly the maximum less shift still passes; one nanosecond more throws.
std::int64_t later(std::int64_t time, std::int64_t shift) {
  if (time > std::numeric_limits<std::int64_t>::max() - shift) {
    throw std::overflow_error(
        "the scenario's waits carry the receive times past 2262-04-11T23:47:16.854775807Z, the "
        "last time a capture holds");
  }
  return time + shift;
}

}  // namespace

GeneratedPackets writeScenarioPackets(Plant& plant, std::int64_t start, std::uint64_t count,
                                      CaptureWriter& capture, const std::atomic<int>& stop,
                                      FaultInjector& faults) {
  PacketSchedule<VirtualClock> schedule(plant, VirtualClock(start));
  GeneratedPackets written;
  std::int64_t shift = 0;  // the waits the faults have drawn so far, in nanoseconds
  std::deque<std::vector<unsigned char>> burst;
  std::int64_t burstTime = 0;
  std::vector<unsigned char> held;
  const auto write = [&](std::int64_t receivedAt, PacketBytes packet) {
    capture.write(receivedAt, packet.data(), packet.size());
    if (written.packets == 0) written.first = receivedAt;
    written.last = receivedAt;
    ++written.packets;
    written.bytes += packet.size();
    // A write that throws never gets here, so the injector hears only of packets whose write
    // returned.
    faults.handedOver();
  };
  while (written.packets < count) {
    // As a pass adds one packet, no multiple of the interval is stepped over; 0 is one, so an
    // early stop writes nothing.
    if (written.packets % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed) != 0) {
      break;
    }
    faults.decide();
    // Waits of 5 ns and then 3 ns leave shift at 8. This runs for queued burst packets too, while
    // the choices below need an empty queue.
    shift = later(faults.waitBefore().count(), shift);
    const std::int64_t now = later(schedule.getClock().getTime(), shift);
    if (burst.empty()) {
      if (const std::vector<unsigned char>* extra = faults.extra()) {
        write(std::max(now, written.last), *extra);
        continue;
      }
      // all-channels: every channel and point, built out of turn by the plant's own generation
      // and encoder at the schedule's calendar second; the schedule's draws are left alone.
      if (faults.fullPacket()) {
        // On null the pass goes on to a burst or the schedule's next packet, so it still writes
        // one.
        if (const unsigned char* const full =
                plant.buildPacket(false, schedule.getClock().calendarSeconds())) {
          const std::int64_t at = std::max(now, written.last);
          write(at, faults.applyValues({full, static_cast<std::size_t>(loadInt32(full))},
                                       RunningTime(at - start)));
          continue;
        }
      }
      if (const std::uint64_t length = faults.burstLength(); length > 0) {
        for (std::uint64_t i = 0; i < length; ++i) {
          const PacketBytes packet = schedule.next();
          // Copied, because next() returns a view and the queue must own its bytes while more
          // packets are built.
          burst.emplace_back(packet.begin(), packet.end());
        }
        burstTime = later(schedule.getClock().getTime(), shift);
      }
    }
    if (!burst.empty()) {
      // held keeps the bytes alive after the pop, until they are written.
      held = std::move(burst.front());
      burst.pop_front();
      // The clock stands still while the queue drains, so only a newly drawn wait moves the
      // remaining packets past burstTime.
      const std::int64_t at = std::max(burstTime, later(schedule.getClock().getTime(), shift));
      write(at, faults.applyValues(held, RunningTime(at - start)));
      continue;
    }
    const PacketBytes packet = schedule.next();
    // The host acknowledges at once, so the packet arrives as it is built, right after its wait.
    const std::int64_t at = later(schedule.getClock().getTime(), shift);
    write(at, faults.applyValues(packet, RunningTime(at - start)));
  }
  return written;
}

std::string describeFaultCounts(const FaultInjector& faults) {
  std::string lines;
  const auto& counts = faults.getCounts();
  // counts runs parallel to the scenario's faults, so i indexes both.
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const FaultCount& c = counts[i];
    lines += "plant-logger: fault " + std::to_string(i) + " (" +
             std::string(faultKindName(c.kind)) + ", " + faults.getScenario().faults[i].pointer +
             "): " + plural(c.count, "packet") +
             (c.count > 0 ? ", the first " + std::to_string(c.firstPacket) : std::string()) + "\n";
  }
  return lines;
}

}  // namespace velquor::logger
