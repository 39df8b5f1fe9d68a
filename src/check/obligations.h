// The host's obligations that the checking module watches, each with its stable id, and what a
// run (or the whole module) found of them: Findings, with the acknowledgement times in an
// AckTimes histogram.
//
// Plain values without locks: RunWatch and RunRegistry (check/run_watch.h, check/run_registry.h)
// keep theirs under their own mutexes.
#ifndef VELQUOR_CHECK_OBLIGATIONS_H_
#define VELQUOR_CHECK_OBLIGATIONS_H_

#include <array>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velquor {

// In the order of a report. The ids are a contract with logger developers: never renamed.
enum class Obligation : std::size_t {
  promiseMissing,
  blockInUse,
  packetNotEmptied,
  packetNotAcknowledged,
  stateUnknown,
  unloadedWhileRunning,
  promiseSatisfied,
};
inline constexpr std::size_t kObligationCount = 7;

constexpr const char* idOf(Obligation obligation) {
  constexpr std::array<const char*, kObligationCount> ids = {
      "promise-missing", "block-in-use",           "packet-not-emptied", "packet-not-acknowledged",
      "state-unknown",   "unloaded-while-running", "promise-satisfied",
  };
  return ids[static_cast<std::size_t>(obligation)];
}

// Where the manual explains each id, in the ids' order; each line and report entry names it. The
// one table to change when the manual moves.
constexpr const char* manualSectionOf(Obligation obligation) {
  constexpr std::array<const char*, kObligationCount> sections = {
      "docs/guide.md#promise-missing",    "docs/guide.md#block-in-use",
      "docs/guide.md#packet-not-emptied", "docs/guide.md#packet-not-acknowledged",
      "docs/guide.md#state-unknown",      "docs/guide.md#unloaded-while-running",
      "docs/guide.md#promise-satisfied",
  };
  return sections[static_cast<std::size_t>(obligation)];
}

// The obligation whose id is id; false when there is none.
bool obligationNamed(std::string_view id, Obligation& obligation);

// A set of obligations (those VELQUOR_CHECK_IGNORE names), indexed by Obligation.
using ObligationSet = std::bitset<kObligationCount>;

inline bool contains(const ObligationSet& set, Obligation obligation) {
  return set.test(static_cast<std::size_t>(obligation));
}

// Acknowledgement times: from the worker's notification of a packet to its wake-up. Kept as a
// histogram of a fixed 29 KB, whatever the number of packets: below 64 ns one bucket per
// nanosecond, above that 64 buckets per power of two, so that a percentile is known to within
// 1/64 (1.6 %) of its value. The longest time is kept exactly.
class AckTimes {
 public:
  void add(std::chrono::nanoseconds time);
  void merge(const AckTimes& other);

  std::uint64_t getCount() const { return count; }
  // The time that fraction (0 to 1) of the acknowledgements took at most: the upper end of the
  // bucket that holds it, but never more than the longest. Zero when there are none.
  std::chrono::nanoseconds percentile(double fraction) const;
  std::chrono::nanoseconds getLongest() const { return longest; }

 private:
  static constexpr std::size_t kSubBuckets = 64;
  // A duration is below 2^63 ns: the powers of two from 2^6 to 2^62 have buckets of their own.
  static constexpr std::size_t kBuckets = kSubBuckets + (62 - 6 + 1) * kSubBuckets;

  static std::size_t bucketOf(std::uint64_t nanoseconds);
  static std::uint64_t upperEndOf(std::size_t bucket);

  std::array<std::uint64_t, kBuckets> buckets{};
  std::uint64_t count = 0;
  std::chrono::nanoseconds longest{};
};

// What was found of one obligation: how often it was broken, at which packet first (the number,
// from 1, of the last packet placed when it happened; 0 before the first) and the first
// occurrence's message.
struct Breach {
  std::uint64_t count = 0;
  std::uint64_t firstPacket = 0;
  std::string message;
};

struct Findings {
  std::uint64_t packets = 0;  // placed in the buffer
  std::array<Breach, kObligationCount> breaches{};
  AckTimes acknowledgements;

  Breach& of(Obligation obligation) { return breaches[static_cast<std::size_t>(obligation)]; }
  const Breach& of(Obligation obligation) const {
    return breaches[static_cast<std::size_t>(obligation)];
  }
  // Adds other's counts; a breach first met in other keeps other's first packet and message.
  void merge(const Findings& other);
};

}  // namespace velquor

#endif  // VELQUOR_CHECK_OBLIGATIONS_H_
