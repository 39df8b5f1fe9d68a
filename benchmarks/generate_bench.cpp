// plant-logger generate beside the building it cannot do without.
//
// Generate/build/1000000 runs the emulator's packet schedule on a virtual clock over the bundled
// example's plant 1 for 1,000,000 packets and keeps nothing: every wait drawn, every build
// (retries included), nothing written. That is the floor of generation.
//
// Generate/capture/1000000 is generate's own loop (writePackets) over the same plant from the same
// start: the same schedule, each packet appended to a capture file in $TMPDIR (or /tmp) with
// CaptureWriter, from creating the file to closing it. Both report the time per packet
// (per_packet) and the bytes built or written per second; the capture case also the file's size.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "config/controller.h"
#include "emulation/packet_schedule.h"
#include "generated_config.h"
#include "modes/generate.h"
#include "modes/generate_scenario.h"
#include "replay/scenario.h"
#include "velquor/capture.h"
#include "velquor/plant_description.h"

namespace velquor::bench {
namespace {

constexpr std::int64_t kStart = 1'734'000'000'250'000'000;  // 2024-12-12T10:40:00.250Z

// The example's plant 1, prepared by the module's preparation, and its description for the
// capture's header; made once for the process.
struct ExamplePlant {
  ExamplePlant() : controller(VELQUOR_EXAMPLE_CONFIG, 0) {
    const SilenceStdout silence;
    if (!controller.prepare()) throw std::runtime_error(controller.getErrorStream().str());
    description = loadPlantDescription(VELQUOR_EXAMPLE_CONFIG, 1);
  }

  Controller controller;
  PlantDescription description;
};

ExamplePlant& examplePlant() {
  static ExamplePlant plant;
  return plant;
}

std::string capturePath() {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
         "/velquor-generate-bench.vqc";
}

void report(benchmark::State& state, std::uint64_t packets, std::uint64_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["per_packet"] = benchmark::Counter(
      static_cast<double>(packets),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void GenerateBuild(benchmark::State& state) {
  Plant& plant = *examplePlant().controller.getPlant();
  const auto count = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    PacketSchedule<VirtualClock> schedule(plant, VirtualClock(kStart));
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::span<const unsigned char> packet = schedule.next();
      benchmark::DoNotOptimize(packet.data());
      bytes += packet.size();
    }
    benchmark::DoNotOptimize(schedule.getClock().getTime());
  }
  report(state, count, bytes);
}

void GenerateCapture(benchmark::State& state) {
  ExamplePlant& example = examplePlant();
  const auto count = static_cast<std::uint64_t>(state.range(0));
  const std::string path = capturePath();
  const std::atomic<int> noStop{0};
  std::uint64_t bytes = 0;
  std::uint64_t fileBytes = 0;
  for (auto _ : state) {
    CaptureWriter capture(path, 1, example.description);
    const logger::GeneratedPackets written =
        logger::writePackets(*example.controller.getPlant(), kStart, count, capture, noStop);
    capture.close();
    if (written.packets != count) state.SkipWithError("fewer packets than asked for");
    bytes += written.bytes;
    fileBytes = written.bytes + 12 * written.packets;
  }
  std::remove(path.c_str());
  report(state, count, bytes);
  state.counters["records_MB"] = static_cast<double>(fileBytes) / 1e6;
}

// Ten faults and ten shapes over the example's plant 1, for Generate/scenario: beside
// Generate/capture it is the cost of generate --scenario.
constexpr const char* kScenario = R"({"seed": 7, "faults": [
    {"kind": "burst", "every": 1000, "packets": 5},
    {"kind": "stall", "every": 5000, "seconds": 30},
    {"kind": "jitter", "probability": 0.01, "min": 0.1, "max": 0.5},
    {"kind": "value", "point": "TI-101 Water outlet", "value": "nan", "every": 7},
    {"kind": "out-of-range", "channel": "Boiler 2", "factor": 10, "probability": 0.3},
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

void GenerateScenario(benchmark::State& state) {
  ExamplePlant& example = examplePlant();
  const auto count = static_cast<std::uint64_t>(state.range(0));
  const std::string path = capturePath();
  const std::atomic<int> noStop{0};
  const Result<Scenario> scenario =
      readScenarioText(kScenario, "bench", example.description, PacketOrigin::plant);
  if (!scenario.ok()) throw std::runtime_error(scenario.getFailure().text);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    FaultInjector faults(scenario.getValue(), example.description);
    CaptureWriter capture(path, 1, example.description);
    const logger::GeneratedPackets written = logger::writeScenarioPackets(
        *example.controller.getPlant(), kStart, count, capture, noStop, faults);
    capture.close();
    if (written.packets != count) state.SkipWithError("fewer packets than asked for");
    bytes += written.bytes;
  }
  std::remove(path.c_str());
  report(state, count, bytes);
}

BENCHMARK(GenerateBuild)
    ->Name("Generate/build")
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(GenerateCapture)
    ->Name("Generate/capture")
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(GenerateScenario)
    ->Name("Generate/scenario")
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velquor::bench

BENCHMARK_MAIN();
