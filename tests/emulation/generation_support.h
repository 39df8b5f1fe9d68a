// Helpers shared by the generation and packet tests: a plant parsed from JSON text through the
// preparation path, hooks that fix the calendar second and record (or refuse) packet blocks, the
// value widths as a reader of the description knows them, and a recomputation of the draws of
// one generation pass with an engine of the test's own.
#ifndef VELQUOR_TESTS_EMULATION_GENERATION_SUPPORT_H_
#define VELQUOR_TESTS_EMULATION_GENERATION_SUPPORT_H_

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration_reader.h"
#include "config/plant.h"
#include "emulation/hooks.h"
#include "support/capture_stdout.h"

namespace velquor::testing {

// A plant description read on its own and the plant parsed from it. The model is declared
// first, so it outlives the plant. The parsing report is captured, not printed.
class ParsedPlant {
 public:
  explicit ParsedPlant(std::string_view text) {
    EXPECT_TRUE(readConfiguration(text, model, 0, ConfigurationReader::Root::description)) << text;
    plantPtr = std::make_unique<Plant>(model);
    CaptureStdout report;
    EXPECT_TRUE(plantPtr->parse()) << text;
  }

  Plant& plant() { return *plantPtr; }
  const Plant& plant() const { return *plantPtr; }

 private:
  ConfigurationModel model;
  std::unique_ptr<Plant> plantPtr;
};

// What the replaced hooks see and do. The hooks are plain function pointers, so their state is
// process-wide; TestHooks resets it.
struct HookState {
  std::int64_t second = 0;
  bool refuseBlocks = false;
  std::vector<std::size_t> blockSizes;  // every block handed out, in order
  const unsigned char* lastBlock = nullptr;
};

inline HookState& hookState() {
  static HookState state;
  return state;
}

inline std::int64_t fixedSecond() { return hookState().second; }

// Hands out blocks filled with 0xCD, so a byte the encoder leaves unwritten shows.
inline std::unique_ptr<unsigned char[]> recordedBlock(std::size_t size) {
  HookState& state = hookState();
  if (state.refuseBlocks) throw std::bad_alloc();
  auto block = std::make_unique_for_overwrite<unsigned char[]>(size);
  std::memset(block.get(), 0xCD, size);
  state.blockSizes.push_back(size);
  state.lastBlock = block.get();
  return block;
}

// For its lifetime: generation is seeded from state().second, and packet blocks come from
// recordedBlock.
class TestHooks {
 public:
  explicit TestHooks(std::int64_t second) : scoped(install(second)) {}

  HookState& state() { return hookState(); }

 private:
  static Hooks install(std::int64_t second) {
    hookState() = HookState{};
    hookState().second = second;
    Hooks replacement = hooks();
    replacement.calendarSeconds = &fixedSecond;
    replacement.allocatePacket = &recordedBlock;
    return replacement;
  }

  ScopedHooks scoped;
};

// An ordinary second to start from; the tests walk consecutive seconds after it.
inline constexpr std::int64_t kBaseSecond = 1'700'000'000;

// The value width a reader of the description gives a "Type": the eleven names, and a double for
// any other text.
inline int valueWidth(const std::string& type) {
  static const std::map<std::string, int> widths{
      {"Temperature", 8},  {"Pressure", 8},   {"Concentration", 4},
      {"Viscosity", 8},    {"Turbidity", 8},  {"Level", 4},
      {"Conductivity", 8}, {"Flow speed", 8}, {"Quantity", 4},
      {"Volume", 4},       {"pH", 8}};
  const auto row = widths.find(type);
  return row == widths.end() ? 8 : row->second;
}

// What one generation pass should leave in a channel: whether its DoChannel draw chose it,
// whether it ends fresh, and for each point the drawn value if the point was selected.
struct ExpectedChannel {
  bool drawn = false;
  bool fresh = false;
  std::vector<std::optional<double>> values;
};

// The draws of one generation pass over plant with an engine seeded with seed, in the order
// DoChannel per channel; per point DoPoint and, if selected, its SetValue at once. Only for
// bounds that already meet the distributions' preconditions (after truncation for integers).
inline std::vector<ExpectedChannel> recomputeDraws(const Plant& plant, std::uint32_t seed,
                                                   bool randomSelection) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<std::int32_t> DoChannel(0, 1);
  std::vector<ExpectedChannel> expected;
  for (const Channel& channel : plant.getChannels()) {
    ExpectedChannel& record = expected.emplace_back();
    for (auto it = channel.points.begin(); it != channel.points.end(); ++it) {
      record.values.emplace_back();
    }
    if (randomSelection && DoChannel(engine) == 0) continue;
    record.drawn = true;
    std::uniform_int_distribution<std::int32_t> DoPoint(0, 1);
    std::size_t index = 0;
    for (const Point& point : channel.points) {
      const std::size_t at = index++;
      if (randomSelection && DoPoint(engine) == 0) continue;
      record.fresh = true;
      if (valueWidth(point.type) == 4) {
        std::uniform_int_distribution<std::int32_t> SetValue(
            static_cast<std::int32_t>(std::trunc(point.min)),
            static_cast<std::int32_t>(std::trunc(point.max)));
        record.values[at] = static_cast<double>(SetValue(engine));
      } else {
        std::uniform_real_distribution<double> SetValue(point.min, point.max);
        record.values[at] = SetValue(engine);
      }
    }
    if (!record.fresh) {
      for (auto& value : record.values) value.reset();
    }
  }
  return expected;
}

// True when any channel or point of the plant is fresh.
inline bool anyFresh(const Plant& plant) {
  for (const Channel& channel : plant.getChannels()) {
    if (channel.fresh) return true;
    for (const Point& point : channel.points) {
      if (point.fresh) return true;
    }
  }
  return false;
}

inline void clearFreshFlags(Plant& plant) { plant.clearFresh(); }

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_EMULATION_GENERATION_SUPPORT_H_
