// The module's encoder against the logger's decoder: packets that Plant::buildPacket makes from
// random plants decode back to exactly the channels, points and values the plant held fresh at
// the moment of encoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "config/configuration_reader.h"
#include "config/plant.h"
#include "emulation/hooks.h"
#include "support/capture_stdout.h"
#include "velquor/packet_decoder.h"

namespace velquor {
namespace {

// What the plant held fresh when buildPacket asked for the packet's memory, which it does after
// generation has set the flags and drawn the values and before encoding clears them.
struct HeldPoint {
  std::size_t index;
  std::string name;  // as a packet carries it
  std::string type;
  double value;
};
struct HeldChannel {
  std::size_t index;
  std::string name;
  std::vector<HeldPoint> points;
};

const Plant* plantUnderTest = nullptr;
std::vector<HeldChannel> held;
std::int64_t clockSeconds = 0;

std::int64_t fixedClock() { return clockSeconds; }

std::unique_ptr<unsigned char[]> recordAndAllocate(std::size_t size) {
  held.clear();
  std::size_t channelIndex = 0;
  for (const Channel& channel : plantUnderTest->getChannels()) {
    if (channel.fresh) {
      HeldChannel& record = held.emplace_back(HeldChannel{channelIndex, channel.name, {}});
      std::size_t pointIndex = 0;
      for (const Point& point : channel.points) {
        if (point.fresh) {
          record.points.push_back(HeldPoint{pointIndex, point.name.substr(0, point.name.find('\0')),
                                            point.type, point.value});
        }
        ++pointIndex;
      }
    }
    ++channelIndex;
  }
  return std::make_unique<unsigned char[]>(size);
}

const char* const kTypes[] = {
    "Temperature", "Pressure",     "Concentration", "Viscosity", "Turbidity",
    "Level",       "Conductivity", "Flow speed",    "Quantity",  "Volume",
    "pH",          "Mystery",      "temperature",   ""};

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// One plant: channel names drawn from a small pool, so that they repeat (a NUL and a tail
// after it included, which the module cuts off); point names unique across the plant, some with
// a NUL and a tail of their own, except that a point may repeat the name and type of the one
// before it. Both kinds of repetition leave one way to match every packet, up to which of two
// identical neighbours a point is taken for.
std::string randomConfiguration(std::mt19937& engine) {
  const char* const channelNames[] = {"A", "B", "Boiler 1", "A\\u0000tail", ""};
  std::uniform_int_distribution<int> channelCount(1, 6);
  std::uniform_int_distribution<int> pointCount(1, 5);
  std::uniform_int_distribution<std::size_t> channelName(0, std::size(channelNames) - 1);
  std::uniform_int_distribution<std::size_t> type(0, std::size(kTypes) - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_real_distribution<double> bound(-5000.0, 5000.0);

  std::string channels;
  int pointNumber = 0;
  const int channelTotal = channelCount(engine);
  for (int c = 0; c < channelTotal; ++c) {
    std::string points;
    std::string previousName;
    std::string previousType;
    const int pointTotal = pointCount(engine);
    for (int p = 0; p < pointTotal; ++p) {
      std::string name;
      std::string pointType;
      if (p > 0 && percent(engine) < 25) {
        name = previousName;
        pointType = previousType;
      } else {
        name = "p" + std::to_string(pointNumber++);
        if (percent(engine) < 20) name += "\\u0000tail";
        pointType = kTypes[type(engine)];
      }
      previousName = name;
      previousType = pointType;
      points += std::string(p == 0 ? "" : ",") + R"({"Name": ")" + name + R"(", "Type": ")" +
                pointType + R"(", "Min": )" + number(bound(engine)) + R"(, "Max": )" +
                number(bound(engine)) + "}";
    }
    channels += std::string(c == 0 ? "" : ",") + R"({"Name": ")" +
                channelNames[channelName(engine)] + R"(", "Points": [)" + points + "]}";
  }
  return R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Name": "Random", "Channels": [)" +
         channels + "]}]}}";
}

void expectDecodesToWhatWasHeld(const DecodedPacket& packet, const PlantDescription& description) {
  ASSERT_EQ(packet.channels.size(), held.size());
  for (std::size_t c = 0; c < held.size(); ++c) {
    const DecodedChannel& decoded = packet.channels[c];
    const HeldChannel& truth = held[c];
    SCOPED_TRACE("channel " + std::to_string(c));
    EXPECT_EQ(decoded.index, truth.index);
    EXPECT_EQ(decoded.name, truth.name);
    ASSERT_EQ(decoded.points.size(), truth.points.size());
    for (std::size_t p = 0; p < truth.points.size(); ++p) {
      const DecodedPoint& point = decoded.points[p];
      const HeldPoint& value = truth.points[p];
      SCOPED_TRACE("point " + std::to_string(p));
      EXPECT_EQ(point.name, value.name);
      EXPECT_EQ(point.type, value.type);
      // Of two identical neighbours the decoder takes the first that fits.
      EXPECT_LE(point.index, value.index);
      EXPECT_EQ(description.getChannel(decoded.index).getPoint(point.index).getType(), value.type);
      if (valueWidth(value.type) == 4) {
        ASSERT_TRUE(std::holds_alternative<std::int32_t>(point.value));
        EXPECT_EQ(std::get<std::int32_t>(point.value), static_cast<std::int32_t>(value.value));
        EXPECT_EQ(static_cast<double>(std::get<std::int32_t>(point.value)), value.value);
      } else {
        ASSERT_TRUE(std::holds_alternative<double>(point.value));
        const double decodedValue = std::get<double>(point.value);
        // Bit for bit: == would take a negative zero for a positive one and refuse every NaN.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        EXPECT_EQ(std::memcmp(&decodedValue, &value.value, sizeof(double)), 0)
            << decodedValue << " != " << value.value;
      }
    }
  }
}

TEST(PacketRoundTripTest, TheModuleAndTheDecoderAgreeOnEveryTypeWidth) {
  for (const char* type : kTypes) {
    SCOPED_TRACE(type);
    EXPECT_EQ(valueWidth(type), kindWidth(type));
  }
}

TEST(PacketRoundTripTest, RandomPlantsDecodeBackToTheValuesTheyHeld) {
  Hooks replacement = defaultHooks();
  replacement.calendarSeconds = &fixedClock;
  replacement.allocatePacket = &recordAndAllocate;
  const ScopedHooks scoped(replacement);
  std::mt19937 engine(20240501);
  int packets = 0;
  int repeatedPointsDecoded = 0;

  for (int round = 0; round < 300; ++round) {
    const std::string text = randomConfiguration(engine);
    SCOPED_TRACE(text);
    std::string error;
    ConfigurationModel model;
    ASSERT_TRUE(readConfiguration(text, model, 0));
    Plant plant(model);
    {
      testing::CaptureStdout quiet;
      ASSERT_TRUE(plant.parse());
    }
    const PlantDescription logged = readPlantDescription(text, 1);
    const PacketDecoder decoder(logged);
    plantUnderTest = &plant;

    // A full packet first, as a run's first four are; then random selections under new seeds.
    for (int build = 0; build < 12; ++build) {
      clockSeconds = round * 100 + build;
      const unsigned char* bytes = plant.buildPacket(build > 0);
      if (bytes == nullptr) continue;
      std::int32_t length = 0;
      std::memcpy(&length, bytes, sizeof length);
      const std::vector<unsigned char> packet(bytes, bytes + length);
      DecodedPacket result;
      try {
        result = decoder.decode(packet);
      } catch (const DecodeError& refusal) {
        FAIL() << "build " << build << " refused: " << refusal.what();
      }
      if (build == 0) {
        ASSERT_EQ(held.size(), logged.getChannelCount());
      }
      expectDecodesToWhatWasHeld(result, logged);
      if (HasFatalFailure()) return;
      ++packets;
      for (const HeldChannel& channel : held) {
        for (std::size_t p = 1; p < channel.points.size(); ++p) {
          if (channel.points[p].name == channel.points[p - 1].name) ++repeatedPointsDecoded;
        }
      }
    }
  }
  plantUnderTest = nullptr;
  // The generator has to have produced what the test is about.
  EXPECT_GT(packets, 2500);
  EXPECT_GT(repeatedPointsDecoded, 100);
}

}  // namespace
}  // namespace velquor
