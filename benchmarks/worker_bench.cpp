// The worker's side of the logger's time: the hand-off and a pause.
//
// HandOff runs a Worker over a 10-point plant on its own thread, with the random waits set to
// zero and the clock second fixed through the hooks, and plays the logger's consumer here. Each
// iteration is one packet; its time is the two legs of the hand-off:
//   forth  from the worker's packet block (allocated just before it encodes a few dozen bytes,
//          copies them into the buffer and notifies) to the consumer's wake-up with the mutex;
//   back   from the consumer's notify to the worker's next cycle (its first zero wait).
// The build between the legs is not counted. median_us and p99_us are over the two legs
// together; forth_* and back_* split them; round_trip_* add the worker's lock, state checks and
// build(s). It also checks that a long run does not grow: rss_kb_100 and rss_kb_10000 are the
// resident size after 100 and after 10,000 zero-wait builds (one packet block per build).
//
// PingPong is the floor of the round trip (ping_pong.h): a bare mutex and condition variable
// between two threads. round_trip_median_us and round_trip_p99_us are over the same number of
// turns as HandOff's.
//
// PauseCpu pauses the same worker for 5 s with the shipped pause polling (1000 ms) and reports
// the CPU time the whole process used meanwhile as cpu_percent of one core. A paused worker
// holds the logger's mutex, so whatever it burns is burnt while nothing useful can happen.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "config/configuration_reader.h"
#include "config/plant.h"
#include "emulation/hooks.h"
#include "emulation/worker.h"
#include "generated_config.h"
#include "ping_pong.h"

namespace velquor::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Written by the hooks on the worker thread while it holds the mutex, read by the consumer after
// it has taken the mutex, so the mutex orders them; atomics only to say so to the sanitizers.
std::atomic<std::int64_t> packetReadyNs{0};
std::atomic<std::int64_t> workerWokeNs{0};
std::atomic<bool> awaitingWake{false};
std::atomic<std::int64_t> buildAttempts{0};

// Every build attempt is preceded by one random wait, so this also counts the builds.
void zeroWait(std::int32_t) {
  if (awaitingWake.exchange(false, std::memory_order_relaxed)) {
    workerWokeNs.store(nowNs(), std::memory_order_relaxed);
  }
  buildAttempts.fetch_add(1, std::memory_order_relaxed);
}

std::unique_ptr<unsigned char[]> timedPacketBlock(std::size_t size) {
  packetReadyNs.store(nowNs(), std::memory_order_relaxed);
  return std::make_unique_for_overwrite<unsigned char[]>(size);
}

// Generation seeds from the clock second, so within one second every random build chooses alike;
// in a second whose choice is empty the worker would retry, with zero waits, until the next.
// A fixed second whose choice for this plant is not empty keeps every build a packet.
std::int64_t fixedSecond() { return 1700000008; }

Hooks benchHooks() {
  Hooks replacement = defaultHooks();
  replacement.calendarSeconds = &fixedSecond;
  replacement.sleepMilliseconds = &zeroWait;
  replacement.allocatePacket = &timedPacketBlock;
  return replacement;
}

std::int64_t residentKb() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

[[noreturn]] void hung(const char* what) {
  std::fprintf(stderr, "worker_bench: %s\n", what);
  std::abort();
}

constexpr auto kDeadline = std::chrono::seconds(10);

// A 10-point plant, a control block and a worker thread over them, with the logger's side.
class Session {
 public:
  Session() {
    if (!readConfiguration(plantConfig(1, 10), model, 0)) {
      throw std::runtime_error("generated configuration does not parse");
    }
    plant = std::make_unique<Plant>(model);
    if (!plant->parse()) throw std::runtime_error("generated plant refused");
    control.buffer = &buffer;
    control.promise = &promise;
    ended = promise.get_future();
    thread = std::thread(Worker(&control, plant.get()));
  }

  ~Session() {
    stop();
    thread.join();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // With lock held: waits for the next packet and returns with it in the buffer.
  void awaitPacket(std::unique_lock<std::mutex>& lock) {
    if (!control.condition.wait_for(lock, kDeadline, [this] { return !buffer.empty(); })) {
      hung("no packet within 10 s");
    }
  }

  // With lock held: empties the buffer and wakes the worker.
  void acknowledge() {
    buffer.clear();
    control.condition.notify_one();
  }

  void setState(char state) { control.state.store(state); }
  std::mutex& mutex() { return control.mutex; }

 private:
  // Stores 's' and acknowledges packets until the worker has set the promise.
  void stop() {
    setState('s');
    const auto deadline = Clock::now() + kDeadline;
    while (ended.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (Clock::now() > deadline) hung("worker did not end within 10 s of the stop");
      std::unique_lock<std::mutex> lock(control.mutex);
      if (control.condition.wait_for(lock, std::chrono::milliseconds(10),
                                     [this] { return !buffer.empty(); })) {
        acknowledge();
      }
    }
  }

  ConfigurationModel model;
  std::unique_ptr<Plant> plant;
  std::vector<unsigned char> buffer;
  std::promise<int> promise;
  std::future<int> ended;
  ControlData control;
  std::thread thread;
};

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

void HandOff(benchmark::State& state) {
  const auto iterations = static_cast<std::size_t>(state.max_iterations);
  std::vector<double> handOff(iterations);
  std::vector<double> forth(iterations);
  std::vector<double> back(iterations);
  std::vector<double> roundTrip(iterations);
  std::int64_t rss100 = 0;
  std::int64_t rss10000 = 0;
  std::int64_t builds = 0;
  {
    const ScopedHooks zeroWaits(benchHooks());
    const SilenceStdout silence;  // "DLL starts to run", "Emulator ended"
    buildAttempts.store(0);
    Session session;
    std::unique_lock<std::mutex> lock(session.mutex());
    // The first four builds are full ones; start timing once the worker chooses at random.
    std::int64_t notifiedNs = 0;
    for (int i = 0; i < 8; ++i) {
      session.awaitPacket(lock);
      awaitingWake.store(true, std::memory_order_relaxed);
      notifiedNs = nowNs();
      session.acknowledge();
    }
    std::size_t i = 0;
    for (auto _ : state) {
      session.awaitPacket(lock);
      const std::int64_t wokeNs = nowNs();
      forth[i] = static_cast<double>(wokeNs - packetReadyNs.load(std::memory_order_relaxed));
      back[i] = static_cast<double>(workerWokeNs.load(std::memory_order_relaxed) - notifiedNs);
      roundTrip[i] = static_cast<double>(wokeNs - notifiedNs);
      handOff[i] = forth[i] + back[i];
      state.SetIterationTime(handOff[i] * 1e-9);
      const std::int64_t built = buildAttempts.load(std::memory_order_relaxed);
      if (rss100 == 0 && built >= 100) rss100 = residentKb();
      if (rss10000 == 0 && built >= 10000) rss10000 = residentKb();
      ++i;
      awaitingWake.store(true, std::memory_order_relaxed);
      notifiedNs = nowNs();
      session.acknowledge();
    }
    builds = buildAttempts.load();
    lock.unlock();
  }
  if (rss10000 == 0) rss10000 = residentKb();

  const auto us = [](double ns) { return ns / 1000.0; };
  state.counters["median_us"] = us(percentile(handOff, 0.5));
  state.counters["p99_us"] = us(percentile(handOff, 0.99));
  state.counters["forth_median_us"] = us(percentile(forth, 0.5));
  state.counters["forth_p99_us"] = us(percentile(forth, 0.99));
  state.counters["back_median_us"] = us(percentile(back, 0.5));
  state.counters["back_p99_us"] = us(percentile(back, 0.99));
  state.counters["round_trip_median_us"] = us(percentile(roundTrip, 0.5));
  state.counters["round_trip_p99_us"] = us(percentile(roundTrip, 0.99));
  state.counters["builds"] = static_cast<double>(builds);
  state.counters["rss_kb_100"] = static_cast<double>(rss100);
  state.counters["rss_kb_10000"] = static_cast<double>(rss10000);
}

void PingPong(benchmark::State& state) { measurePingPong(state); }

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void PauseCpu(benchmark::State& state) {
  constexpr auto kPause = std::chrono::seconds(5);
  double cpuPercent = 0.0;
  for (auto _ : state) {
    const ScopedHooks zeroWaits(benchHooks());
    const SilenceStdout silence;
    Session session;
    {
      std::unique_lock<std::mutex> lock(session.mutex());
      session.awaitPacket(lock);
      // Seen at the start of the worker's next cycle, right after this acknowledgement.
      session.setState('b');
      session.acknowledge();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::int64_t buildsBefore = buildAttempts.load();
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(kPause);
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    if (buildAttempts.load() != buildsBefore) {
      state.SkipWithError("the worker built packets during the pause");
    }
    cpuPercent = 100.0 * cpu / wall;
    session.setState('r');
    std::unique_lock<std::mutex> lock(session.mutex());
    session.awaitPacket(lock);
    session.acknowledge();
  }
  state.counters["cpu_percent"] = cpuPercent;
}

BENCHMARK(HandOff)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PingPong)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PauseCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velquor::bench

BENCHMARK_MAIN();
