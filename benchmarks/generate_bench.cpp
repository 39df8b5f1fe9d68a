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
#include <stdexcept>
#include <string>

#include "config/controller.h"
#include "emulation/packet_schedule.h"
#include "generate.h"
#include "generated_config.h"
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

}  // namespace
}  // namespace velquor::bench

BENCHMARK_MAIN();
