// The test modules at VELQUOR_SPEED=max: how long a logger waits for each packet of a capture
// when nothing is left to wait for but the hand-off itself.
//
// MaxSpeed/replay and MaxSpeed/check load libVelquorPlantReplay.so and libVelquorPlantCheck.so
// with dlopen, as a logger does, prepare a capture of 10,100 packets of 70 bytes and play the
// logger's side here: test the buffer, empty it, notify. Each iteration is one packet; its time
// is the round trip from the logger's notification of the packet before to its wake-up with this
// one: the worker's wake-up, its next cycle's lock and state reads, the next record read from the
// file, the copy into the buffer and the worker's notification (and for the checking module its
// watch of each step). round_trip_median_us and round_trip_p99_us are over the iterations.
//
// MaxSpeed/replay_captured and MaxSpeed/check_captured are the same with VELQUOR_CAPTURE set: each
// packet's record written to a capture file (under TMPDIR, else /tmp) before it is placed. The
// goal is a round trip of at most 1.3 times the one without, side by side.
//
// MaxSpeed/check_plant is the checking module over the example's plant 1 (the emulator's packets
// at max), and MaxSpeed/check_plant_scenario the same with a scenario of ten faults and ten
// shapes: the goal is a round trip of at most 1.2 times the one without.
//
// TestModulePingPong is their floor (ping_pong.h), a bare mutex and condition variable: the goal
// is a round trip of at most 1.5 times its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "generated_config.h"
#include "ping_pong.h"
#include "support/loaded_module.h"
#include "support/scoped_environment.h"
#include "support/temp_file.h"
#include "velquor/capture.h"

namespace velquor::bench {
namespace {

constexpr std::size_t kPackets = 10100;
constexpr std::size_t kPacketSize = 70;

[[noreturn]] void hung(const char* what) {
  std::fprintf(stderr, "check_bench: %s\n", what);
  std::abort();
}

// A capture of kPackets packets, 10 ms apart as recorded.
class Capture {
 public:
  Capture() {
    PlantDescription plant("Bench");
    plant.addChannel("Boiler");
    plant.addPoint("L1", "Level", 0.0, 100.0);
    CaptureWriter writer(file.path(), 1, plant);
    std::vector<unsigned char> packet(kPacketSize, 0x5A);
    packet[0] = static_cast<unsigned char>(kPacketSize);
    packet[1] = packet[2] = packet[3] = 0;
    for (std::size_t i = 0; i < kPackets; ++i) {
      writer.write(1734000000000000000 + static_cast<std::int64_t>(i) * 10'000'000, packet.data(),
                   packet.size());
    }
  }
  const std::string& path() const { return file.path(); }

 private:
  testing::TempFile file{""};
};

// Ten faults (no stall or jitter: those are waits on purpose) and ten shapes over the example's
// plant 1, for MaxSpeed/check_plant_scenario beside MaxSpeed/check_plant.
constexpr const char* kScenario = R"({"seed": 7, "faults": [
    {"kind": "burst", "every": 1000, "packets": 5},
    {"kind": "value", "point": "TI-101 Water outlet", "value": "nan", "every": 7},
    {"kind": "value", "channel": "Fuel oil", "value": "max", "every": 3},
    {"kind": "out-of-range", "channel": "Boiler 2", "factor": 10, "probability": 0.3},
    {"kind": "out-of-range", "point": "AI-302 Oxygen", "factor": 1, "every": 5},
    {"kind": "stuck", "point": "LI-103 Drum level", "from": 30, "packets": 100000},
    {"kind": "spike", "point": "FI-104 Feedwater", "factor": 2, "every": 11},
    {"kind": "duplicate", "every": 400},
    {"kind": "malformed", "form": "cut", "every": 999},
    {"kind": "malformed", "form": "unknown-point", "every": 1001}],
  "shapes": [
    {"point": "PI-102 Steam drum", "shape": "sine", "period": 60},
    {"point": "TI-201 Water outlet", "shape": "ramp", "period": 600},
    {"point": "LI-203 Drum level", "shape": "square", "period": 30},
    {"point": "LI-401 Tank level", "shape": "step", "at": 3600},
    {"point": "TI-402 Deaerator", "shape": "random-walk", "rate": 0.1},
    {"point": "AI-403 Feedwater pH", "shape": "constant", "value": 9},
    {"point": "FI-501 Return flow", "shape": "sine", "period": 120},
    {"point": "VI-503 Receiver volume", "shape": "ramp", "rate": 1},
    {"point": "XI-602 Oil viscosity", "shape": "random-walk", "rate": 1},
    {"channel": "Flue gas", "shape": "square", "period": 90}]})";

// captured: with VELQUOR_CAPTURE; configuration: over that file's plant 1 instead of the capture;
// scenario: with VELQUOR_SCENARIO naming a file of that text.
void MaxSpeed(benchmark::State& state, const char* modulePath, bool captured = false,
              const char* configuration = nullptr, const char* scenario = nullptr) {
  const auto iterations = static_cast<std::size_t>(state.max_iterations);
  if (iterations + 16 > kPackets) hung("more iterations than recorded packets");
  std::vector<double> roundTrip(iterations);
  const Capture capture;
  const SilenceStdout silence;  // the module's progress lines
  testing::LoadedModule module(modulePath);
  if (!module.loaded()) hung(module.error().c_str());
  // Where the module writes what it hands over; a file of its own, left empty here.
  const testing::TempFile sent{""};
  {
    const testing::ScopedEnvironment speed("VELQUOR_SPEED", "max");
    const testing::ScopedEnvironment capturing("VELQUOR_CAPTURE",
                                               captured ? sent.path().c_str() : nullptr);
    const testing::TempFile faults{scenario != nullptr ? scenario : ""};
    const testing::ScopedEnvironment injecting(
        "VELQUOR_SCENARIO", scenario != nullptr ? faults.path().c_str() : nullptr);
    module.set(configuration != nullptr ? configuration : capture.path(), 1);
  }

  std::vector<unsigned char> buffer;
  std::promise<int> promise;
  std::future<int> ended = promise.get_future();
  ControlData control;
  control.buffer = &buffer;
  control.promise = &promise;
  module.run(&control);
  {
    std::unique_lock<std::mutex> lock(control.mutex);
    const auto awaitPacket = [&] {
      if (!control.condition.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return !buffer.empty(); })) {
        hung("no packet within 10 s");
      }
    };
    std::int64_t notifiedNs = 0;
    for (int i = 0; i < 8; ++i) {
      awaitPacket();
      buffer.clear();
      notifiedNs = steadyNs();
      control.condition.notify_one();
    }
    std::size_t i = 0;
    for (auto _ : state) {
      awaitPacket();
      roundTrip[i] = static_cast<double>(steadyNs() - notifiedNs);
      state.SetIterationTime(roundTrip[i] * 1e-9);
      ++i;
      buffer.clear();
      notifiedNs = steadyNs();
      control.condition.notify_one();
    }
  }
  control.state.store('s');
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ended.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) hung("the worker did not end after 's'");
    std::unique_lock<std::mutex> lock(control.mutex);
    if (control.condition.wait_for(lock, std::chrono::milliseconds(10),
                                   [&] { return !buffer.empty(); })) {
      buffer.clear();
      control.condition.notify_one();
    }
  }
  // The worker prints its last line after the promise, into the standard output silenced here.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  state.counters["round_trip_median_us"] = percentileOf(roundTrip, 0.5) / 1000.0;
  state.counters["round_trip_p99_us"] = percentileOf(roundTrip, 0.99) / 1000.0;
}

void TestModulePingPong(benchmark::State& state) { measurePingPong(state); }

BENCHMARK_CAPTURE(MaxSpeed, replay, VELQUOR_REPLAY_MODULE_PATH)
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MaxSpeed, replay_captured, VELQUOR_REPLAY_MODULE_PATH, true)
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MaxSpeed, check, VELQUOR_CHECK_MODULE_PATH)
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MaxSpeed, check_captured, VELQUOR_CHECK_MODULE_PATH, true)
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MaxSpeed, check_plant, VELQUOR_CHECK_MODULE_PATH, false, VELQUOR_EXAMPLE_CONFIG)
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MaxSpeed, check_plant_scenario, VELQUOR_CHECK_MODULE_PATH, false,
                  VELQUOR_EXAMPLE_CONFIG, kScenario)
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(TestModulePingPong)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velquor::bench

BENCHMARK_MAIN();
