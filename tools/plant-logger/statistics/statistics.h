// RunStatistics: the counts of a run and the intervals between its packets, for the summary at
// its end. Intervals count running time only: time spent paused (from p to r, or to the end of
// the run) is taken out of the interval it falls in and reported on its own. The times may come
// from a capture file, so they are data: an interval to a packet received before the one before
// it counts as 0, and one longer than a duration holds as the longest duration.
//
// Not thread-safe: the live run guards it with a mutex of its own, since packets arrive on the
// session's consumer thread and pauses on the main thread.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_STATISTICS_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_STATISTICS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velquor::logger {

class RunStatistics {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Duration = std::chrono::system_clock::duration;

  void add(TimePoint receivedAt, std::size_t bytes, std::size_t values);
  // A pause while paused, or a resume while running, changes nothing.
  void pause(TimePoint at);
  void resume(TimePoint at);
  bool isPaused() const { return paused; }

  // "Summary: 5 packets, 103 values, 3211 bytes, mean interval 1.234 s, longest interval
  // 2.901 s", then ", paused 6.000 s" once the run was paused; intervals read "n/a" below two
  // packets. end closes a pause that is still on. received: the packets the run took, when the
  // packets added are those written; where the two differ the summary begins with both
  // ("Summary: 253 packets received, 0 written, 0 values, ..."), and the rest is of the written.
  std::string summary(TimePoint end, std::optional<std::uint64_t> received = std::nullopt) const;

  std::uint64_t getPackets() const { return packets; }

 private:
  // Paused time from the start of the run up to t.
  Duration pausedUntil(TimePoint t) const;

  std::uint64_t packets = 0;
  std::uint64_t values = 0;
  std::uint64_t bytes = 0;
  TimePoint last;
  Duration runningTotal{};  // the intervals so far, added up
  Duration longest{};
  Duration pausedAtLast{};  // paused time up to the last packet

  bool paused = false;
  bool everPaused = false;
  TimePoint pausedAt;       // start of the pause that is on
  Duration pausedBefore{};  // pauses that have ended
};

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_STATISTICS_H_
