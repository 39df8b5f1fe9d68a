// Decoding measurement packets on the logger's side, and reading the plant description the
// decoder is built from.
//
// Decode/full/<points> and Decode/random/<points> run PacketDecoder::decode over one packet that
// the module's own encoder built (Plant::buildPacket(false) and (true)) for generated plants of
// 1,000, 100,000 and 1,000,000 points in 10-point channels, all eleven kinds in turn. This is
// the work a logger does once per packet on its consumer thread, beside what the module spent
// building it; a logger that cannot keep up falls behind the emulator. Each reports the time per
// packet, per_point (time per point the packet carries) and the packet bytes decoded per second.
//
// ReadDescription/<points> reads the same plant's description from its configuration text with
// readPlantDescription, which a logger does once before its run; it reports the text's bytes read
// per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/configuration_reader.h"
#include "config/plant.h"
#include "generated_config.h"
#include "velquor/packet_decoder.h"

namespace velquor::bench {
namespace {

constexpr std::int64_t kPointsPerChannel = 10;
// The second that seeds the builds' draws, so that every run decodes the same packets.
constexpr std::int64_t kFixedSecond = 1700000008;

// A plant's configuration text, the module's packets of it and the decoder built from it, made
// once per size and kept for the process.
struct BenchPlant {
  std::string text;
  std::vector<unsigned char> full;
  std::vector<unsigned char> random;
  std::unique_ptr<PacketDecoder> decoder;
  std::size_t fullPoints = 0;
  std::size_t randomPoints = 0;
};

std::vector<unsigned char> built(Plant& plant, bool randomSelection) {
  const unsigned char* const bytes = plant.buildPacket(randomSelection, kFixedSecond);
  if (bytes == nullptr) throw std::runtime_error("the plant built no packet");
  std::int32_t length = 0;
  std::memcpy(&length, bytes, sizeof length);
  return {bytes, bytes + length};
}

const BenchPlant& plantOf(std::int64_t points) {
  static std::map<std::int64_t, std::unique_ptr<BenchPlant>> plants;
  auto& slot = plants[points];
  if (!slot) {
    slot = std::make_unique<BenchPlant>();
    slot->text = plantConfig(points / kPointsPerChannel, kPointsPerChannel);
    ConfigurationModel model;
    if (!readConfiguration(slot->text, model, 0)) {
      throw std::runtime_error("generated configuration does not parse");
    }
    Plant plant(model);
    {
      const SilenceStdout silence;
      if (!plant.parse()) throw std::runtime_error("generated plant refused");
    }
    slot->full = built(plant, false);
    slot->random = built(plant, true);
    slot->decoder = std::make_unique<PacketDecoder>(readPlantDescription(slot->text, 1));
    // Checked once before timing: a packet the decoder refuses would measure the refusal.
    for (const bool random : {false, true}) {
      const DecodedPacket packet = slot->decoder->decode(random ? slot->random : slot->full);
      std::size_t carried = 0;
      for (const DecodedChannel& channel : packet.channels) carried += channel.points.size();
      (random ? slot->randomPoints : slot->fullPoints) = carried;
    }
  }
  return *slot;
}

void decode(benchmark::State& state, bool random) {
  const BenchPlant& plant = plantOf(state.range(0));
  const std::vector<unsigned char>& packet = random ? plant.random : plant.full;
  for (auto _ : state) {
    DecodedPacket decoded = plant.decoder->decode(packet);
    benchmark::DoNotOptimize(decoded);
  }
  const auto points = static_cast<double>(random ? plant.randomPoints : plant.fullPoints);
  state.counters["per_point"] =
      benchmark::Counter(points * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(packet.size()) * state.iterations());
}

void BM_DecodeFull(benchmark::State& state) { decode(state, false); }
void BM_DecodeRandom(benchmark::State& state) { decode(state, true); }

void BM_ReadDescription(benchmark::State& state) {
  const std::string& text = plantOf(state.range(0)).text;
  for (auto _ : state) {
    PlantDescription description = readPlantDescription(text, 1);
    benchmark::DoNotOptimize(description);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}

void sizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t points : {1'000, 100'000, 1'000'000}) benchmark->Arg(points);
}

BENCHMARK(BM_DecodeFull)->Name("Decode/full")->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeRandom)->Name("Decode/random")->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadDescription)->Name("ReadDescription")->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velquor::bench

BENCHMARK_MAIN();
