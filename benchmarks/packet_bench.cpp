// Building measurement packets, against the floor of the same work done by hand.
//
// BuildPacket/full/<points> and BuildPacket/random/<points> call Plant::buildPacket(false) and
// (true) on generated plants of 10, 1,000, 10,000, 100,000 and 1,000,000 points in 10-point
// channels, using all eleven kinds. This is what the worker does once per packet under the logger's
// mutex, so its time is time the logger waits for the mutex.
//
// Floor/full/<points> and Floor/random/<points> are the physical limit of that work: one
// std::mt19937 seeded from the clock per call, the same draws from the same distributions in the
// same order (selection draws over 0..1, then a uniform integer or real draw per chosen point),
// and the same bytes written into a buffer allocated once, from flat arrays prepared beforehand.
// What the floor leaves out is the plant model's shape: its arrays in separate blocks, its two
// passes (count, then encode) and the one packet block per build.
//
// Both seed from the same fixed calendar second, set through the hooks, so that a random build
// and its floor choose the same channels and points: the plant's packet and the floor's bytes are
// checked to be identical before timing. Each reports the time per packet, per_point (time per
// point of the plant) and the bytes written per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/configuration_reader.h"
#include "config/plant.h"
#include "emulation/hooks.h"
#include "generated_config.h"

namespace velquor::bench {
namespace {

constexpr std::int64_t kPointsPerChannel = 10;

// A second whose seed gives the 10-point plant's random build a non-empty packet.
constexpr std::int64_t kFixedSecond = 1700000008;
std::int64_t fixedSecond() { return kFixedSecond; }

Hooks fixedClock() {
  Hooks replacement = defaultHooks();
  replacement.calendarSeconds = &fixedSecond;
  return replacement;
}

// A parsed plant and the model it was read into, built once per size and kept for the process.
struct BenchPlant {
  ConfigurationModel model;
  std::unique_ptr<Plant> plant;
};

Plant& plantOf(std::int64_t points) {
  static std::map<std::int64_t, std::unique_ptr<BenchPlant>> plants;
  auto& slot = plants[points];
  if (!slot) {
    slot = std::make_unique<BenchPlant>();
    if (!readConfiguration(plantConfig(points / kPointsPerChannel, kPointsPerChannel), slot->model,
                           0)) {
      throw std::runtime_error("generated configuration does not parse");
    }
    slot->plant = std::make_unique<Plant>(slot->model);
    const SilenceStdout silence;
    if (!slot->plant->parse()) throw std::runtime_error("generated plant refused");
  }
  return *slot->plant;
}

// The floor's view of a plant: names back to back, each with its NUL, and plain records.
struct FloorPoint {
  std::size_t nameOffset;
  std::size_t nameBytes;  // with the NUL
  bool integer;
  std::int32_t low, high;  // integer kinds: the truncated bounds
  double min, max;         // real kinds
};

struct FloorChannel {
  std::size_t nameOffset;
  std::size_t nameBytes;
  std::size_t firstPoint;
  std::size_t pointCount;
};

class Floor {
 public:
  explicit Floor(const Plant& plant) {
    for (const Channel& channel : plant.getChannels()) {
      FloorChannel record{names.size(), channel.name.size() + 1, points.size(), 0};
      names.append(channel.name.c_str(), record.nameBytes);
      for (const Point& point : channel.points) {
        const bool integer = point.type == "Concentration" || point.type == "Level" ||
                             point.type == "Quantity" || point.type == "Volume";
        points.push_back({names.size(), point.name.size() + 1, integer,
                          static_cast<std::int32_t>(std::trunc(point.min)),
                          static_cast<std::int32_t>(std::trunc(point.max)), point.min, point.max});
        names.append(point.name.c_str(), point.name.size() + 1);
        ++record.pointCount;
      }
      channels.push_back(record);
    }
    buffer = std::make_unique<unsigned char[]>(8 + names.size() + 4 * channels.size() +
                                               8 * points.size());
  }

  // Returns the bytes written; 0 when nothing was chosen.
  std::size_t build(bool randomSelection) {
    std::mt19937 RandomEngine(static_cast<std::uint32_t>(hooks().calendarSeconds()));
    std::uniform_int_distribution<std::int32_t> DoChannel(0, 1);
    unsigned char* const begin = buffer.get();
    unsigned char* at = begin + 8;
    std::int32_t channelCount = 0;
    for (const FloorChannel& channel : channels) {
      if (randomSelection && DoChannel(RandomEngine) == 0) continue;
      unsigned char* const record = at;
      at = copy(at + 4, channel.nameOffset, channel.nameBytes);
      std::uniform_int_distribution<std::int32_t> DoPoint(0, 1);
      std::int32_t pointCount = 0;
      for (std::size_t i = channel.firstPoint; i < channel.firstPoint + channel.pointCount; ++i) {
        if (randomSelection && DoPoint(RandomEngine) == 0) continue;
        const FloorPoint& point = points[i];
        ++pointCount;
        at = copy(at, point.nameOffset, point.nameBytes);
        if (point.integer) {
          std::uniform_int_distribution<std::int32_t> SetValue(point.low, point.high);
          const std::int32_t value = SetValue(RandomEngine);
          std::memcpy(at, &value, 4);
          at += 4;
        } else {
          std::uniform_real_distribution<double> SetValue(point.min, point.max);
          const double value = SetValue(RandomEngine);
          std::memcpy(at, &value, 8);
          at += 8;
        }
      }
      if (pointCount == 0) {
        at = record;
        continue;
      }
      std::memcpy(record, &pointCount, 4);
      ++channelCount;
    }
    if (channelCount == 0) return 0;
    const auto length = static_cast<std::int32_t>(at - begin);
    std::memcpy(begin, &length, 4);
    std::memcpy(begin + 4, &channelCount, 4);
    return static_cast<std::size_t>(length);
  }

  const unsigned char* data() const { return buffer.get(); }

 private:
  unsigned char* copy(unsigned char* at, std::size_t offset, std::size_t bytes) const {
    std::memcpy(at, names.data() + offset, bytes);
    return at + bytes;
  }

  std::string names;
  std::vector<FloorChannel> channels;
  std::vector<FloorPoint> points;
  std::unique_ptr<unsigned char[]> buffer;
};

std::size_t packetLength(const unsigned char* packet) {
  std::uint32_t length = 0;
  std::memcpy(&length, packet, 4);
  return length;
}

void report(benchmark::State& state, std::int64_t points, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["per_point"] = benchmark::Counter(
      static_cast<double>(points),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor must do the plant's work: with the same seed it writes the plant's packet exactly.
bool floorMatchesPlant(Plant& plant, bool randomSelection) {
  Floor floor(plant);
  const std::size_t length = floor.build(randomSelection);
  const unsigned char* packet = plant.buildPacket(randomSelection);
  if (packet == nullptr) return length == 0;
  return length == packetLength(packet) && std::memcmp(packet, floor.data(), length) == 0;
}

void buildPacket(benchmark::State& state, bool randomSelection) {
  const ScopedHooks clock(fixedClock());
  const std::int64_t points = state.range(0);
  Plant& plant = plantOf(points);
  if (!floorMatchesPlant(plant, randomSelection)) {
    state.SkipWithError("the floor does not write the plant's packet");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const unsigned char* packet = plant.buildPacket(randomSelection);
    benchmark::DoNotOptimize(packet);
    if (packet != nullptr) bytes += packetLength(packet);
    benchmark::ClobberMemory();
  }
  report(state, points, bytes);
}

void floorBuild(benchmark::State& state, bool randomSelection) {
  const ScopedHooks clock(fixedClock());
  const std::int64_t points = state.range(0);
  Floor floor(plantOf(points));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::size_t length = floor.build(randomSelection);
    benchmark::DoNotOptimize(floor.data());
    bytes += length;
    benchmark::ClobberMemory();
  }
  report(state, points, bytes);
}

void BuildPacketFull(benchmark::State& state) { buildPacket(state, false); }
void FloorFull(benchmark::State& state) { floorBuild(state, false); }
void BuildPacketRandom(benchmark::State& state) { buildPacket(state, true); }
void FloorRandom(benchmark::State& state) { floorBuild(state, true); }

BENCHMARK(BuildPacketFull)
    ->Name("BuildPacket/full")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000);
BENCHMARK(FloorFull)->Name("Floor/full")->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BuildPacketRandom)
    ->Name("BuildPacket/random")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000);
BENCHMARK(FloorRandom)
    ->Name("Floor/random")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000);

}  // namespace
}  // namespace velquor::bench

BENCHMARK_MAIN();
