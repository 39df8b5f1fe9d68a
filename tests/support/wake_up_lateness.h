// The margin a bound on a short wait needs on this machine, now: a probe thread that sleeps a
// millisecond at a time keeps the most that one of its wake-ups came late. On a busy machine
// every sleeping thread wakes late, a worker's, a poll task's and a test's own alike, so a test
// that bounds how soon something follows an event (a stop ends a run within a poll) writes its
// bound as the quiet machine's figure plus margin(wake-ups in the chain): on a quiet machine the
// margin is a few milliseconds and the bound is the figure, on a loaded one it grows with the
// load, and an implementation that waits one poll too many still fails it.
#ifndef VELQUOR_TESTS_SUPPORT_WAKE_UP_LATENESS_H_
#define VELQUOR_TESTS_SUPPORT_WAKE_UP_LATENESS_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace velquor::testing {

// Runs its probe from construction to destruction; measure the interval a bound is about while
// one lives. The probe only sleeps and reads the clock, so it costs the measured code nothing.
class WakeUpLateness {
 public:
  WakeUpLateness() : probe([this] { run(); }) {}
  ~WakeUpLateness() { stop(); }
  WakeUpLateness(const WakeUpLateness&) = delete;
  WakeUpLateness& operator=(const WakeUpLateness&) = delete;

  // The latest wake-up so far: how much longer than asked one sleep of the probe took.
  std::chrono::milliseconds worst() const { return std::chrono::milliseconds(worstMs.load()); }

  // What a bound adds for a chain of wakeUps threads that wake one after another (a poll task,
  // then the worker it releases, then the test's wait): each as late as the worst probe wake-up,
  // twice over, since one sample of the probe is no maximum of the machine's.
  std::chrono::milliseconds margin(int wakeUps) const { return 2 * wakeUps * worst(); }

  // Ends the probe, keeping what it saw: for a test that then counts the process's threads.
  void stop() {
    done.store(true);
    if (probe.joinable()) probe.join();
  }

 private:
  void run() {
    using Clock = std::chrono::steady_clock;
    constexpr auto kSleep = std::chrono::milliseconds(1);
    while (!done.load()) {
      const auto before = Clock::now();
      std::this_thread::sleep_for(kSleep);
      const auto late = Clock::now() - before - kSleep;
      const auto lateMs = std::chrono::ceil<std::chrono::milliseconds>(late).count();
      long previous = worstMs.load();
      while (lateMs > previous && !worstMs.compare_exchange_weak(previous, lateMs)) {
      }
    }
  }

  std::atomic<bool> done{false};
  std::atomic<long> worstMs{0};
  std::thread probe;  // last: starts once the counters above exist
};

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_SUPPORT_WAKE_UP_LATENESS_H_
