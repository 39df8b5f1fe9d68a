// Value generation: which channels and points a pass selects, the values it draws for them, and
// the well-defined values of points whose bounds break the distributions' preconditions. Every
// pass runs at a fixed calendar second, so the expected draws are recomputed here with an engine
// of the test's own.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <forward_list>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "emulation/generation_support.h"

namespace velquor {
namespace {

using testing::anyFresh;
using testing::clearFreshFlags;
using testing::ExpectedChannel;
using testing::kBaseSecond;
using testing::ParsedPlant;
using testing::recomputeDraws;
using testing::TestHooks;
using testing::valueWidth;

// Five channels of every kind, an unknown type ("Weight") among them.
constexpr std::string_view kMixedPlant = R"({"Channels":[
  {"Name":"Boiler","Points":[
    {"Name":"T1","Type":"Temperature","Min":20,"Max":120.5},
    {"Name":"L1","Type":"Level","Min":0,"Max":100},
    {"Name":"P1","Type":"Pressure","Min":-1.5,"Max":2.5}]},
  {"Name":"Mixer","Points":[{"Name":"C1","Type":"Concentration","Min":-2.5,"Max":2.5}]},
  {"Name":"Tank","Points":[
    {"Name":"V1","Type":"Volume","Min":0,"Max":2147483647},
    {"Name":"Q1","Type":"Quantity","Min":-2147483648,"Max":0},
    {"Name":"W1","Type":"Weight","Min":0.25,"Max":0.75}]},
  {"Name":"Line","Points":[
    {"Name":"F1","Type":"Flow speed","Min":0,"Max":0.001},
    {"Name":"H1","Type":"pH","Min":6.5,"Max":7.5},
    {"Name":"K1","Type":"Conductivity","Min":1,"Max":1}]},
  {"Name":"Vent","Points":[
    {"Name":"U1","Type":"Turbidity","Min":0,"Max":4},
    {"Name":"Y1","Type":"Viscosity","Min":1000,"Max":1000000}]}]})";

// Compares the plant's flags and values with one recomputed pass.
void expectDraws(const Plant& plant, const std::vector<ExpectedChannel>& expected) {
  std::size_t c = 0;
  for (const Channel& channel : plant.getChannels()) {
    ASSERT_LT(c, expected.size());
    const ExpectedChannel& want = expected[c++];
    SCOPED_TRACE("channel " + channel.name);
    EXPECT_EQ(channel.fresh, want.fresh);
    std::size_t p = 0;
    for (const Point& point : channel.points) {
      const auto& value = want.values[p++];
      SCOPED_TRACE("point " + point.name);
      EXPECT_EQ(point.fresh, value.has_value());
      if (value.has_value() && point.fresh) {
        EXPECT_EQ(point.value, *value);
      }
    }
  }
  EXPECT_EQ(c, expected.size());
}

TEST(GenerationTest, SelectionAndValuesMatchAnIndependentRecomputation) {
  ParsedPlant parsed(kMixedPlant);
  Plant& plant = parsed.plant();
  TestHooks testHooks(kBaseSecond);

  std::vector<std::int64_t> seconds;
  for (std::int64_t i = 0; i < 300; ++i) seconds.push_back(kBaseSecond + i);
  // Only the low 32 bits of the second seed the engine.
  seconds.push_back((std::int64_t{1} << 32) + kBaseSecond);

  for (const bool randomSelection : {false, true}) {
    int nothingSelected = 0;
    int channelsDropped = 0;
    for (const std::int64_t second : seconds) {
      SCOPED_TRACE("randomSelection " + std::to_string(randomSelection) + ", second " +
                   std::to_string(second));
      testHooks.state().second = second;
      const auto expected =
          recomputeDraws(plant, static_cast<std::uint32_t>(second), randomSelection);
      const std::int32_t size = plant.generateValues(randomSelection);
      expectDraws(plant, expected);

      bool anySelected = false;
      for (const ExpectedChannel& channel : expected) {
        anySelected = anySelected || channel.fresh;
        if (channel.drawn && !channel.fresh) ++channelsDropped;
        if (!randomSelection) {
          EXPECT_TRUE(channel.fresh);
        }
      }
      if (!anySelected) {
        ++nothingSelected;
        EXPECT_EQ(size, 8);
        EXPECT_FALSE(anyFresh(plant));
      } else {
        EXPECT_GT(size, 8);
      }
      clearFreshFlags(plant);
    }
    // The seconds walked include passes that select nothing and channels taken back.
    if (randomSelection) {
      EXPECT_GT(nothingSelected, 0);
      EXPECT_GT(channelsDropped, 0);
    }
  }
}

// One point per row, drawn in full passes over many seconds.
struct BoundsRow {
  const char* type;
  const char* min;  // JSON number text
  const char* max;
  double lowest;  // every value lies in [lowest, highest]
  double highest;
  std::set<double> exactly;  // when not empty: the set of values seen, both ends included
  bool varies;               // more than one value is seen
};

void checkBoundsRows(const std::vector<BoundsRow>& rows) {
  std::string text = R"({"Channels":[{"Name":"Rows","Points":[)";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += ",";
    text += R"({"Name":"R)" + std::to_string(i) + R"(","Type":")" + rows[i].type + R"(","Min":)" +
            rows[i].min + R"(,"Max":)" + rows[i].max + "}";
  }
  text += "]}]}";
  ParsedPlant parsed(text);
  Plant& plant = parsed.plant();
  TestHooks testHooks(kBaseSecond);

  std::vector<std::set<double>> seen(rows.size());
  for (std::int64_t second = kBaseSecond; second < kBaseSecond + 400; ++second) {
    testHooks.state().second = second;
    plant.generateValues(false);
    std::size_t i = 0;
    const std::forward_list<Channel> channels = plant.getChannels();
    for (const Point& point : channels.front().points) seen[i++].insert(point.value);
    clearFreshFlags(plant);
  }

  const std::forward_list<Channel> channels = plant.getChannels();
  std::size_t i = 0;
  for (const Point& point : channels.front().points) {
    const BoundsRow& row = rows[i];
    SCOPED_TRACE(std::string(row.type) + " " + row.min + ".." + row.max);
    if (std::string_view(row.min).find("e400") != std::string_view::npos) {
      EXPECT_TRUE(std::isinf(point.min)) << point.min;
    }
    for (const double value : seen[i]) {
      EXPECT_TRUE(std::isfinite(value)) << value;
      EXPECT_GE(value, row.lowest);
      EXPECT_LE(value, row.highest);
      if (valueWidth(row.type) == 4) {
        EXPECT_EQ(value, std::trunc(value));
      }
    }
    if (!row.exactly.empty()) {
      EXPECT_EQ(seen[i], row.exactly);
    }
    if (row.varies) {
      EXPECT_GT(seen[i].size(), 1u);
    }
    ++i;
  }
}

TEST(GenerationTest, ValuesStayWithinTheirBounds) {
  checkBoundsRows({
      // Integer kinds: truncation toward zero, both ends drawn.
      {"Level", "2.9", "7.9", 2, 7, {2, 3, 4, 5, 6, 7}, true},
      {"Concentration", "-2.5", "2.5", -2, 2, {-2, -1, 0, 1, 2}, true},
      {"Quantity", "-0.5", "0.5", 0, 0, {0}, false},
      {"Volume", "1.9", "1.2", 1, 1, {1}, false},
      {"Level", "57", "57", 57, 57, {57}, false},
      // Real kinds, never below min nor above max.
      {"Temperature", "21.5", "21.5", 21.5, 21.5, {21.5}, false},
      {"Pressure", "-5", "-4.5", -5, -4.5, {}, true},
      {"Viscosity", "0.1", "0.2", 0.1, 0.2, {}, true},
      {"Turbidity", "1e300", "1.5e300", 1e300, 1.5e300, {}, true},
      {"pH", "-1e-9", "1e-9", -1e-9, 1e-9, {}, true},
      {"Flow speed", "0", "5e-324", 0, 5e-324, {}, false},
  });
}

TEST(GenerationTest, BoundsBreakingThePreconditionsGiveWellDefinedValues) {
  constexpr double kIntMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kIntMax = std::numeric_limits<std::int32_t>::max();
  checkBoundsRows({
      // Reversed: drawn between the two.
      {"Level", "7.9", "2.9", 2, 7, {2, 3, 4, 5, 6, 7}, true},
      {"Temperature", "5.5", "1.5", 1.5, 5.5, {}, true},
      // Integer bounds outside 32 bits: clamped to the 32-bit range.
      {"Volume", "1e12", "1e12", kIntMax, kIntMax, {kIntMax}, false},
      {"Quantity", "-1e12", "-1e12", kIntMin, kIntMin, {kIntMin}, false},
      {"Concentration", "-1e12", "1e12", kIntMin, kIntMax, {}, true},
      {"Level", "2147483648.5", "-2147483649", kIntMin, kIntMax, {}, true},
      // Infinite bounds (1e400 reads as infinity) and spans that overflow: finite, within.
      {"Pressure", "1e400", "1e400", DBL_MAX, DBL_MAX, {DBL_MAX}, false},
      {"Pressure", "-1e400", "-1e400", -DBL_MAX, -DBL_MAX, {-DBL_MAX}, false},
      {"Viscosity", "-1e400", "1e400", -DBL_MAX, DBL_MAX, {}, true},
      {"Turbidity", "1e400", "-1e400", -DBL_MAX, DBL_MAX, {}, true},
      {"Conductivity", "0", "1e400", 0, DBL_MAX, {}, true},
      {"pH", "-1.7e308", "1.7e308", -1.7e308, 1.7e308, {}, true},
      // An unknown type is real.
      {"Weight", "0.25", "0.75", 0.25, 0.75, {}, true},
  });
}

// Reversed bounds draw as if they were given in order, and integer bounds outside 32 bits as the
// 32-bit limits: two plants that differ only so draw the same values in every second.
TEST(GenerationTest, BrokenBoundsDrawLikeTheirCorrectedForm) {
  struct Pair {
    const char* type;
    const char* correctedMin;
    const char* correctedMax;
    const char* brokenMin;
    const char* brokenMax;
  };
  const Pair pairs[] = {
      {"Level", "2.9", "7.9", "7.9", "2.9"},
      {"Temperature", "1.5", "5.5", "5.5", "1.5"},
      {"Volume", "-2147483648", "2147483647", "-1e12", "1e12"},
      {"Quantity", "-2147483648", "2147483647", "1e12", "-1e12"},
      {"Pressure", "-1.7976931348623157e308", "1.7976931348623157e308", "-1e400", "1e400"},
  };
  std::string corrected = R"({"Channels":[{"Name":"C","Points":[)";
  std::string broken = corrected;
  for (const Pair& pair : pairs) {
    const std::string head = std::string(&pair == pairs ? "" : ",") + R"({"Name":"P","Type":")" +
                             pair.type + R"(","Min":)";
    corrected += head + pair.correctedMin + R"(,"Max":)" + pair.correctedMax + "}";
    broken += head + pair.brokenMin + R"(,"Max":)" + pair.brokenMax + "}";
  }
  corrected += "]}]}";
  broken += "]}]}";
  ParsedPlant correctedPlant(corrected);
  ParsedPlant brokenPlant(broken);
  TestHooks testHooks(kBaseSecond);

  for (std::int64_t second = kBaseSecond; second < kBaseSecond + 100; ++second) {
    SCOPED_TRACE(second);
    testHooks.state().second = second;
    for (const bool randomSelection : {false, true}) {
      EXPECT_EQ(correctedPlant.plant().generateValues(randomSelection),
                brokenPlant.plant().generateValues(randomSelection));
      const auto wantChannels = correctedPlant.plant().getChannels();
      const auto gotChannels = brokenPlant.plant().getChannels();
      const auto& want = wantChannels.front().points;
      const auto& got = gotChannels.front().points;
      auto wanted = want.begin();
      for (const Point& point : got) {
        EXPECT_EQ(point.fresh, wanted->fresh);
        if (point.fresh) {
          EXPECT_EQ(point.value, wanted->value) << point.type;
        }
        ++wanted;
      }
      clearFreshFlags(correctedPlant.plant());
      clearFreshFlags(brokenPlant.plant());
    }
  }
}

}  // namespace
}  // namespace velquor
