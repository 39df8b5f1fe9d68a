#include "statistics/statistics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velquor::logger {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const RunStatistics::TimePoint kStart{seconds(1714558530)};

TEST(RunStatisticsTest, SummarisesCountsAndIntervals) {
  RunStatistics statistics;
  EXPECT_EQ(statistics.summary(kStart),
            "Summary: 0 packets, 0 values, 0 bytes, mean interval n/a, longest interval n/a");
  statistics.add(kStart, 37, 2);
  EXPECT_EQ(statistics.summary(kStart),
            "Summary: 1 packet, 2 values, 37 bytes, mean interval n/a, longest interval n/a");
  statistics.add(kStart + milliseconds(500), 26, 1);
  statistics.add(kStart + milliseconds(3000), 37, 2);
  EXPECT_EQ(statistics.summary(kStart + seconds(4)),
            "Summary: 3 packets, 5 values, 100 bytes, mean interval 1.500 s, longest interval "
            "2.500 s");
}

TEST(RunStatisticsTest, IntervalsCountRunningTimeAndThePauseStandsApart) {
  RunStatistics statistics;
  statistics.add(kStart, 10, 1);
  // p at 1 s; the packet already under way comes at 1.5 s; r at 9 s; the next packet at 10 s.
  statistics.pause(kStart + seconds(1));
  statistics.pause(kStart + seconds(2));  // a second p changes nothing
  EXPECT_TRUE(statistics.isPaused());
  statistics.add(kStart + milliseconds(1500), 10, 1);
  statistics.resume(kStart + seconds(9));
  statistics.resume(kStart + seconds(9) + milliseconds(100));  // nor does a second r
  EXPECT_FALSE(statistics.isPaused());
  statistics.add(kStart + seconds(10), 10, 1);
  // Running time between the packets: 1 s, then 1 s; 8 s paused.
  EXPECT_EQ(statistics.summary(kStart + seconds(11)),
            "Summary: 3 packets, 3 values, 30 bytes, mean interval 1.000 s, longest interval "
            "1.000 s, paused 8.000 s");
}

TEST(RunStatisticsTest, APauseStillOnAtTheEndCountsUpToTheEnd) {
  RunStatistics statistics;
  statistics.add(kStart, 10, 1);
  statistics.add(kStart + seconds(2), 10, 1);
  statistics.pause(kStart + seconds(3));
  EXPECT_EQ(statistics.summary(kStart + seconds(7)),
            "Summary: 2 packets, 2 values, 20 bytes, mean interval 2.000 s, longest interval "
            "2.000 s, paused 4.000 s");
}

TEST(RunStatisticsTest, TimesOutOfOrderOrFarApartGiveCheckedIntervals) {
  using TimePoint = RunStatistics::TimePoint;
  using Duration = RunStatistics::Duration;
  const TimePoint earliest(Duration::min());
  const TimePoint latest(Duration::max());
  struct Case {
    std::vector<TimePoint> times;
    std::string intervals;
  };
  const Case cases[] = {
      // Set back 5 s: that interval is 0, and the next one counts from the earlier time.
      {{kStart, kStart - seconds(5), kStart + seconds(1)},
       "mean interval 3.000 s, longest interval 6.000 s"},
      {{latest, earliest}, "mean interval 0.000 s, longest interval 0.000 s"},
      // From the earliest time to the latest is more than a duration holds: the longest one.
      {{earliest, latest}, "mean interval 9223372036.855 s, longest interval 9223372036.855 s"},
      {{earliest, kStart, latest},
       "mean interval 4611686018.427 s, longest interval 9223372036.855 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intervals);
    RunStatistics statistics;
    for (const TimePoint t : c.times) statistics.add(t, 10, 1);
    const std::string counts = std::to_string(c.times.size());
    EXPECT_EQ(statistics.summary(c.times.back()),
              "Summary: " + counts + " packets, " + counts + " values, " +
                  std::to_string(10 * c.times.size()) + " bytes, " + c.intervals);
  }
}

}  // namespace
}  // namespace velquor::logger
