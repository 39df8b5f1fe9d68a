// The faults of a scenario (replay/scenario.h), applied to the packets a source gives: which
// packet numbers each fault acts on, the waits and the bursts, the values written into a
// packet's bytes, and the duplicate and malformed packets made from the last one handed over.
//
// Everything that varies is drawn from one engine seeded with the scenario's seed, in a fixed
// order per packet number (each fault's probability, in the scenario's order, once the other
// conditions hold; then the draws of what acts), so the same scenario over the same packets gives
// the same bytes. Values are located with the host side's decoder (velquor/packet_decoder.h) and
// written in place with the format's byte codec; nothing here encodes a packet anew.
//
// ScenarioSource wraps a module's packet source for the hand-off loop (emulation/hand_off.h), as
// CapturingSource does; it and its FaultInjector belong to one run's worker alone.
#ifndef VELQUOR_REPLAY_FAULT_INJECTOR_H_
#define VELQUOR_REPLAY_FAULT_INJECTOR_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "emulation/hand_off.h"
#include "replay/scenario.h"
#include "velquor/packet_decoder.h"

namespace velquor {

// What one fault of a scenario did: how many packets it acted on and the first of them (0: none).
struct FaultCount {
  FaultKind kind = FaultKind::value;
  std::uint64_t count = 0;
  std::uint64_t firstPacket = 0;
};

// Told of each packet a fault acts on, on the worker's thread: the checking module's report keeps
// the counts of every run this way.
class FaultObserver {
 public:
  virtual ~FaultObserver() = default;
  // fault: its place in the scenario; packet: the packet's number in its run, from 1.
  virtual void counted(std::size_t fault, std::uint64_t packet) noexcept = 0;
};

class FaultInjector {
 public:
  // description: the plant the packets are of. Throws std::bad_alloc.
  FaultInjector(Scenario scenario, PlantDescription description);

  // The number the next packet handed over will have, from 1.
  std::uint64_t nextNumber() const { return handed + 1; }

  // Decides what acts on packet nextNumber(): draws its probabilities. Called once per number,
  // before any of the questions below.
  void decide();
  // The wait before the packet (stall and jitter), in nanoseconds.
  RunningTime waitBefore();
  // A duplicate or malformed packet to hand over as this number instead of asking the source;
  // null when none acts or no packet has been handed over yet. Valid until the next call.
  const std::vector<unsigned char>* extra();
  // Whether an all-channels fault hands over a full packet of the plant's, built out of turn, as
  // this number (counted then); asked when extra() gave none. Only a source with a plant to
  // build from asks: a scenario read for packets of a capture holds no such fault.
  bool fullPacket();
  // The packets a burst starting at this number collects (0: none).
  std::uint64_t burstLength();
  // The shapes' values at the run's time, then the value faults, on packet, a packet of the
  // source's, which becomes the packet handed over as this number. The bytes it returns stay
  // valid until the next call.
  PacketBytes applyValues(PacketBytes packet, RunningTime time);
  // Counts the packet just answered as handed over.
  void handedOver() {
    ++handed;
    decided = false;
  }

  // From now on observer is told of each count as well.
  void observe(std::shared_ptr<FaultObserver> observer) { this->observer = std::move(observer); }

  const Scenario& getScenario() const { return scenario; }
  const std::vector<FaultCount>& getCounts() const { return counts; }
  std::uint64_t getHanded() const { return handed; }

 private:
  struct Target {
    std::vector<char> points;  // by the description's flat point number: 0 or 1
  };
  // Where a point's value lies in a packet, and what the point is.
  struct ValueSlot {
    std::size_t offset = 0;
    std::size_t point = 0;  // flat number
    bool integer = false;
    PointValue value;
  };
  // A point's draw ranges, as the emulator draws an integer and a real of its bounds.
  struct DrawRanges {
    double intLow = 0.0;
    double intHigh = 0.0;
    double realLow = 0.0;
    double realHigh = 0.0;
  };

  bool acts(const ScenarioFault& fault, std::uint64_t number);
  void count(std::size_t fault);
  double draw();
  // The value of shape index at time (seconds) for flat point point, between low and high.
  double shapeValue(std::size_t index, std::size_t point, double seconds, double low, double high);
  std::vector<unsigned char> malformed(MalformedForm form) const;

  Scenario scenario;
  PacketDecoder decoder;
  std::vector<std::size_t> firstPoint;  // of each channel, in the flat point numbering
  std::vector<Target> targets;          // of each fault
  std::vector<bool> active;             // of each fault, for the packet decided
  std::vector<FaultCount> counts;
  std::vector<std::optional<PointValue>> lastValue;  // before a stuck window, by flat point
  std::vector<Target> shapeTargets;                  // of each shape
  std::vector<std::vector<double>> walks;            // each random walk's value, by flat point
  std::vector<std::vector<double>> walkTimes;        // and the time of its last step
  std::mt19937_64 engine;
  std::mt19937_64 walkEngine;  // the random walks' own, so that a shape changes no fault's draw
  bool keepsLast = false;      // some duplicate or malformed fault needs the last packet
  bool touchesValues = false;
  bool remembers = false;               // some stuck fault keeps the values before its window
  std::vector<DrawRanges> ranges;       // by flat point
  std::vector<ValueSlot> slotsKept;     // applyValues' slots, kept for their room
  std::vector<unsigned char> last;      // the bytes handed over last
  std::vector<unsigned char> lastGood;  // the source's packet handed over last
  std::vector<unsigned char> current;
  std::uint64_t handed = 0;
  bool decided = false;
  std::shared_ptr<FaultObserver> observer;  // or none
};

// The source Source with the scenario's faults. A source with a plant to build from gives
// all-channels its packet: PacketBytes buildFullPacket(), every channel and point drawn out of
// turn by the plant's own generation and encoder. Waits become the loop's "not yet" answers, so a
// stop ends a stall at once; a burst asks the source for its packets one after another (their
// gaps pass then, with nothing handed over) and hands them over with no gap.
template <typename Source>
class ScenarioSource {
 public:
  ScenarioSource(Source source, std::optional<FaultInjector> injector)
      : source(std::forward<Source>(source)), injector(std::move(injector)) {}

  NextPacket operator()(RunningTime now) {
    if (!injector.has_value()) return ask(now);
    FaultInjector& faults = *injector;
    if (!decidedHere) {
      faults.decide();
      decidedHere = true;
      const RunningTime wait = faults.waitBefore();
      if (wait > RunningTime::zero()) waitUntil = now + wait;
    }
    if (waitUntil.has_value()) {
      if (now < *waitUntil) return NextPacket::notYet(*waitUntil - now);
      waitUntil.reset();
    }
    if (queue.empty() && collecting == 0) {
      if (const std::vector<unsigned char>* extra = faults.extra()) return handOver(*extra);
      if constexpr (requires(Source & s) { s.buildFullPacket(); }) {
        if (faults.fullPacket()) {
          const PacketBytes full = source.buildFullPacket();
          if (!full.empty()) return handOver(faults.applyValues(full, now));
        }
      }
      collecting = faults.burstLength();
    }
    if (collecting > 0) {
      while (collected.size() < collecting) {
        const NextPacket next = ask(now);
        if (next.isNotYet()) return next;
        if (next.isNone()) break;
        const PacketBytes bytes = next.getPacket();
        collected.emplace_back(bytes.begin(), bytes.end());
      }
      collecting = 0;
      for (auto& packet : collected) queue.push_back(std::move(packet));
      collected.clear();
    }
    if (!queue.empty()) {
      held = std::move(queue.front());
      queue.pop_front();
      return handOver(faults.applyValues(held, now));
    }
    const NextPacket next = ask(now);
    if (next.isNotYet() || next.isNone()) return next;
    return handOver(faults.applyValues(next.getPacket(), now));
  }

  const std::optional<FaultInjector>& getInjector() const { return injector; }

 private:
  NextPacket handOver(PacketBytes packet) {
    injector->handedOver();
    decidedHere = false;
    return packet;
  }

  NextPacket ask(RunningTime now) {
    if constexpr (std::is_invocable_v<Source&, RunningTime>) {
      return source(now);
    } else {
      return source();
    }
  }

  Source source;
  std::optional<FaultInjector> injector;  // none: the source as it is
  bool decidedHere = false;
  std::optional<RunningTime> waitUntil;
  std::uint64_t collecting = 0;
  std::vector<std::vector<unsigned char>> collected;
  std::deque<std::vector<unsigned char>> queue;
  std::vector<unsigned char> held;
};

}  // namespace velquor

#endif  // VELQUOR_REPLAY_FAULT_INJECTOR_H_
