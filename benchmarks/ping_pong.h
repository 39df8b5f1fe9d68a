// The floor of every hand-off's round trip, shared by the benchmark groups that stand beside it:
// a bare mutex and condition variable between two threads, one passing a turn to the other and
// waiting for it back, as the logger and a worker do but with nothing else on either side.
// measurePingPong reports round_trip_median_us and round_trip_p99_us over its iterations, one
// turn each, as the iteration's manual time.
#ifndef VELQUOR_BENCHMARKS_PING_PONG_H_
#define VELQUOR_BENCHMARKS_PING_PONG_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace velquor::bench {

inline std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The value that fraction of values do not exceed (nearest rank from below).
inline double percentileOf(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

// One turn: the main thread hands the turn over and waits for it back; the partner takes it and
// returns it at once. Each side waits with a predicate, so a wake-up without the turn waits on.
inline void measurePingPong(benchmark::State& state) {
  const auto iterations = static_cast<std::size_t>(state.max_iterations);
  std::vector<double> roundTrip(iterations);
  std::mutex mutex;
  std::condition_variable condition;
  bool partnersTurn = false;  // guarded by mutex
  bool done = false;          // guarded by mutex
  std::thread partner([&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      // Woken by the main thread's notify after it has handed the turn over or ended.
      condition.wait(lock, [&] { return partnersTurn || done; });
      if (done) return;
      partnersTurn = false;
      condition.notify_one();  // the main thread, waiting for its turn back
    }
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    std::size_t i = 0;
    for (auto _ : state) {
      const std::int64_t handedNs = steadyNs();
      partnersTurn = true;
      condition.notify_one();
      if (!condition.wait_for(lock, std::chrono::seconds(10), [&] { return !partnersTurn; })) {
        std::fputs("the partner did not return the turn within 10 s\n", stderr);
        std::abort();
      }
      roundTrip[i] = static_cast<double>(steadyNs() - handedNs);
      state.SetIterationTime(roundTrip[i] * 1e-9);
      ++i;
    }
    done = true;
    condition.notify_one();
  }
  partner.join();
  state.counters["round_trip_median_us"] = percentileOf(roundTrip, 0.5) / 1000.0;
  state.counters["round_trip_p99_us"] = percentileOf(roundTrip, 0.99) / 1000.0;
}

}  // namespace velquor::bench

#endif  // VELQUOR_BENCHMARKS_PING_PONG_H_
