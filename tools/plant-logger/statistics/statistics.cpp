/*
 * Keeps running totals as packets arrive, storing no packet, and turns them into one line of text
 * at the end. An interval is the time since the last packet minus the growth in paused time over
 * it. Pauses must therefore be reported before the packets that follow them are added.
 */
#include "statistics/statistics.h"

#include <algorithm>
#include <cstdio>

#include "format/checked_time.h"
#include "host/text.h"

namespace velquor::logger {

namespace {

std::string seconds(RunStatistics::Duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(duration).count());
  return text;
}

}  // namespace

RunStatistics::Duration RunStatistics::pausedUntil(TimePoint t) const {
  // With 2 s of ended pauses and one begun at 10 s, t = 13 s gives 5 s, t = 9 s gives 2 s.
  if (!paused || t <= pausedAt) return pausedBefore;
  return saturatingSum(pausedBefore, saturatingDifference(t, pausedAt));
}

void RunStatistics::add(TimePoint receivedAt, std::size_t packetBytes, std::size_t packetValues) {
  const Duration pausedNow = pausedUntil(receivedAt);
  // Packets at 10 s and 20 s around a pause from 12 s to 15 s give 7 s.
  if (packets != 0) {
    // A packet received before the one before it (the clock was set back) follows it at once.
    const Duration running = std::max(
        Duration::zero(), saturatingDifference(saturatingDifference(receivedAt, last),
                                               saturatingDifference(pausedNow, pausedAtLast)));
    runningTotal = saturatingSum(runningTotal, running);
    longest = std::max(longest, running);
  }
  last = receivedAt;
  pausedAtLast = pausedNow;
  ++packets;
  values += packetValues;
  bytes += packetBytes;
}

void RunStatistics::pause(TimePoint at) {
  if (paused) return;
  paused = true;
  everPaused = true;
  pausedAt = at;
}

void RunStatistics::resume(TimePoint at) {
  if (!paused) return;
  // Must precede clearing paused, or pausedUntil would leave out the pause now ending.
  pausedBefore = pausedUntil(at);
  paused = false;
}

std::string RunStatistics::summary(TimePoint end, std::optional<std::uint64_t> received) const {
  const std::string count =
      received.has_value() && *received != packets
          ? plural(*received, "packet") + " received, " + std::to_string(packets) + " written"
          : plural(packets, "packet");
  std::string text =
      "Summary: " + count + ", " + plural(values, "value") + ", " + plural(bytes, "byte");
  if (packets < 2) {
    text += ", mean interval n/a, longest interval n/a";
  } else {
    // The cast keeps the division signed, and the branch above keeps the divisor at least 1.
    const auto mean = runningTotal / static_cast<std::int64_t>(packets - 1);
    text += ", mean interval " + seconds(mean) + ", longest interval " + seconds(longest);
  }
  if (everPaused) text += ", paused " + seconds(pausedUntil(end));
  return text;
}

}  // namespace velquor::logger
