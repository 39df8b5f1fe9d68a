#include "velquor/packet_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "support/temp_file.h"

namespace velquor {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(std::initializer_list<int> values) {
  Bytes bytes;
  for (const int value : values) bytes.push_back(static_cast<unsigned char>(value));
  return bytes;
}

PointDescription point(std::string name, std::string type) {
  PointDescription description;
  description.name = std::move(name);
  description.type = std::move(type);
  return description;
}

ChannelDescription channel(std::string name, std::vector<PointDescription> points) {
  return ChannelDescription{std::move(name), std::move(points)};
}

PlantDescription plant(std::vector<ChannelDescription> channels) {
  return PlantDescription{"Plant", std::move(channels)};
}

// The plant of the worked example: channel Boiler with T1 (Temperature) and L1 (Level).
PlantDescription boiler() {
  return plant({channel("Boiler", {point("T1", "Temperature"), point("L1", "Level")})});
}

// The worked example's 37 bytes: Boiler, T1 = 21.5, L1 = 57.
const Bytes kWorkedExample = bytesOf({
    0x25, 0x00, 0x00, 0x00,                          // total length 37
    0x01, 0x00, 0x00, 0x00,                          // channel count 1
    0x02, 0x00, 0x00, 0x00,                          // point count 2
    0x42, 0x6F, 0x69, 0x6C, 0x65, 0x72, 0x00,        // Boiler
    0x54, 0x31, 0x00,                                // T1
    0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x35, 0x40,  // 21.5
    0x4C, 0x31, 0x00,                                // L1
    0x39, 0x00, 0x00, 0x00,                          // 57
});

// A decoded packet in one line: channel#index{point#index=value and i or d for the kind}.
std::string render(const DecodedPacket& packet) {
  std::ostringstream text;
  for (std::size_t c = 0; c < packet.channels.size(); ++c) {
    const DecodedChannel& decoded = packet.channels[c];
    text << (c == 0 ? "" : " ") << decoded.name << '#' << decoded.index << '{';
    for (std::size_t p = 0; p < decoded.points.size(); ++p) {
      const DecodedPoint& value = decoded.points[p];
      text << (p == 0 ? "" : " ") << value.name << '#' << value.index << '=';
      if (const auto* integer = std::get_if<std::int32_t>(&value.value)) {
        text << *integer << 'i';
      } else {
        text << std::get<double>(value.value) << 'd';
      }
    }
    text << '}';
  }
  return text.str();
}

// A copy in a block of exactly its size, so that AddressSanitizer sees any read past the end.
DecodeResult decodeExactly(const PacketDecoder& decoder, const Bytes& bytes) {
  const Bytes copy(bytes);
  return decoder.decode(copy);
}

TEST(PacketDecoderTest, DecodesTheWorkedExample) {
  const PacketDecoder decoder(boiler());
  const DecodeResult result = decodeExactly(decoder, kWorkedExample);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.packet.length, 37);
  ASSERT_EQ(result.packet.channels.size(), 1u);
  const DecodedChannel& decoded = result.packet.channels[0];
  EXPECT_EQ(decoded.name, "Boiler");
  ASSERT_EQ(decoded.points.size(), 2u);
  EXPECT_EQ(decoded.points[0].name, "T1");
  EXPECT_EQ(decoded.points[0].type, "Temperature");
  EXPECT_EQ(std::get<double>(decoded.points[0].value), 21.5);
  EXPECT_EQ(decoded.points[1].name, "L1");
  EXPECT_EQ(decoded.points[1].type, "Level");
  EXPECT_EQ(std::get<std::int32_t>(decoded.points[1].value), 57);
}

struct WellFormedCase {
  const char* what;
  PlantDescription description;
  Bytes packet;
  const char* expected;
};

TEST(PacketDecoderTest, DecodesWellFormedPackets) {
  const WellFormedCase cases[] = {
      {"the worked example", boiler(), kWorkedExample, "Boiler#0{T1#0=21.5d L1#1=57i}"},
      {"only the second point, a negative integer", boiler(),
       bytesOf({0x1A, 0,   0,   0,   1,   0, 0,   0,   1, 0,    0,    0,    'B',
                'o',  'i', 'l', 'e', 'r', 0, 'L', '1', 0, 0xFD, 0xFF, 0xFF, 0xFF}),
       "Boiler#0{L1#1=-3i}"},
      {"two channels, the first left out",
       plant({channel("C1", {point("a", "Level")}), channel("C2", {point("b", "pH")})}),
       bytesOf({0x19, 0, 0,   0, 1, 0, 0, 0, 1, 0, 0,    0,   'C',
                '2',  0, 'b', 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}),
       "C2#1{b#0=1d}"},
      {"the second of two channels called A",
       plant({channel("A", {point("x", "Level")}), channel("A", {point("y", "pH")})}),
       bytesOf({0x18, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'A', 0, 'y', 0, 0, 0, 0, 0, 0, 0, 0, 0x40}),
       "A#1{y#0=2d}"},
      {"a first A with too few points",
       plant({channel("A", {point("x", "Level")}),
              channel("A", {point("x", "Level"), point("z", "Level")})}),
       bytesOf(
           {0x1A, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'A', 0, 'x', 0, 7, 0, 0, 0, 'z', 0, 8, 0, 0, 0}),
       "A#1{x#0=7i z#1=8i}"},
      {"a first A whose point is narrower: only the later one accounts for every byte",
       plant({channel("A", {point("x", "Level")}), channel("A", {point("x", "Temperature")})}),
       bytesOf(
           {0x18, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'A', 0, 'x', 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}),
       "A#1{x#0=1.5d}"},
      {"two A channels both carried",
       plant({channel("A", {point("x", "Level")}), channel("A", {point("x", "Level")})}),
       bytesOf({0x20, 0, 0, 0, 2, 0, 0, 0, 1,   0, 0,   0, 'A', 0, 'x', 0,
                1,    0, 0, 0, 1, 0, 0, 0, 'A', 0, 'x', 0, 2,   0, 0,   0}),
       "A#0{x#0=1i} A#1{x#0=2i}"},
      {"repeated point names of different widths in one channel",
       plant({channel("C", {point("p", "Level"), point("p", "Temperature")})}),
       bytesOf({0x1E, 0, 0, 0, 1, 0,   0, 0, 2, 0, 0, 0, 'C', 0,    'p',
                0,    5, 0, 0, 0, 'p', 0, 0, 0, 0, 0, 0, 0,   0x04, 0x40}),
       "C#0{p#0=5i p#1=2.5d}"},
      {"only the later of two points called p",
       plant({channel("C", {point("p", "Level"), point("p", "Temperature")})}),
       bytesOf(
           {0x18, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'C', 0, 'p', 0, 0, 0, 0, 0, 0, 0, 0x04, 0x40}),
       "C#0{p#1=2.5d}"},
      {"types outside the eleven names decode as doubles",
       plant({channel("C", {point("u", "Mystery"), point("t", "temperature"), point("e", "")})}),
       bytesOf({0x2C, 0, 0,    0,    1,   0, 0, 0,    3,    0,   0, 0, 'C', 0, 'u',
                0,    0, 0,    0,    0,   0, 0, 0x04, 0x40, 't', 0, 0, 0,   0, 0,
                0,    0, 0xF0, 0xBF, 'e', 0, 0, 0,    0,    0,   0, 0, 0,   0}),
       "C#0{u#0=2.5d t#1=-1d e#2=0d}"},
      {"description names compare up to their first NUL",
       plant({channel(std::string("Ch\0rest", 7), {point(std::string("T1\0x", 4), "Level")})}),
       bytesOf({0x16, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'C', 'h', 0, 'T', '1', 0, 9, 0, 0, 0}),
       "Ch#0{T1#0=9i}"},
      {"empty names", plant({channel("", {point("", "Volume")})}),
       bytesOf({0x12, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x80}),
       "#0{#0=-2147483648i}"},
  };
  for (const WellFormedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const PacketDecoder decoder(c.description);
    const DecodeResult result = decodeExactly(decoder, c.packet);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(render(result.packet), c.expected);
    EXPECT_EQ(result.packet.length, static_cast<std::int32_t>(c.packet.size()));
  }
}

struct MalformedCase {
  const char* what;
  PlantDescription description;
  Bytes packet;
  const char* error;
};

TEST(PacketDecoderTest, RefusesMalformedPacketsWithAClearError) {
  const PlantDescription twoChannels =
      plant({channel("C1", {point("a", "Level")}), channel("C2", {point("b", "Level")})});
  const MalformedCase cases[] = {
      {"no bytes", boiler(), Bytes{}, "packet too short: 0 bytes, the header alone takes 8"},
      {"half a header", boiler(), bytesOf({7, 0, 0, 0, 1, 0, 0}),
       "packet too short: 7 bytes, the header alone takes 8"},
      {"length field one short", boiler(),
       [] {
         Bytes bytes = kWorkedExample;
         bytes[0] = 36;
         return bytes;
       }(),
       "length field says 36 bytes but the packet has 37"},
      {"negative length field", boiler(), bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}),
       "length field says -1 bytes but the packet has 8"},
      {"channel count 0", boiler(), bytesOf({8, 0, 0, 0, 0, 0, 0, 0}),
       "channel count is 0; a packet carries at least one channel"},
      {"negative channel count", boiler(), bytesOf({8, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}),
       "channel count is -2; a packet carries at least one channel"},
      {"more channels than described", boiler(), bytesOf({8, 0, 0, 0, 2, 0, 0, 0}),
       "channel count 2 exceeds the 1 channel of the description"},
      {"a channel count the bytes cannot hold", twoChannels,
       bytesOf({0x15, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 'C', '1', 0, 'a', 0, 1, 0, 0, 0}),
       "channel record at offset 21 is cut short: its point count needs 4 bytes, 0 remain"},
      {"point count 0", boiler(),
       bytesOf({0x13, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'B', 'o', 'i', 'l', 'e', 'r', 0}),
       "channel record at offset 8: point count is 0; a channel carries at least one point"},
      {"more points than described", boiler(),
       [] {
         Bytes bytes = kWorkedExample;
         bytes[8] = 3;
         return bytes;
       }(),
       "channel \"Boiler\" at offset 8 has a point count of 3, more than the 2 points the "
       "description gives it"},
      {"a channel name without its NUL", boiler(),
       bytesOf({0x12, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'B', 'o', 'i', 'l', 'e', 'r'}),
       "name at offset 12 has no NUL before the end of the packet"},
      {"a point name without its NUL", boiler(),
       bytesOf({0x15, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'B', 'o', 'i', 'l', 'e', 'r', 0, 'T', '1'}),
       "name at offset 19 has no NUL before the end of the packet"},
      {"a channel the description lacks", boiler(),
       [] {
         Bytes bytes = kWorkedExample;
         bytes[17] = 'x';
         return bytes;
       }(),
       "channel \"Boilex\" at offset 8 is not in the description"},
      {"a point the channel lacks", boiler(),
       [] {
         Bytes bytes = kWorkedExample;
         bytes[20] = '2';
         return bytes;
       }(),
       "point \"T2\" at offset 19 is not in channel \"Boiler\" of the description"},
      {"points out of order", boiler(),
       bytesOf({0x25, 0,   0, 0,    1, 0, 0, 0,   2,   0, 0, 0, 'B', 'o', 'i', 'l',  'e',  'r', 0,
                'L',  '1', 0, 0x39, 0, 0, 0, 'T', '1', 0, 0, 0, 0,   0,   0,   0x80, 0x35, 0x40}),
       "point \"T1\" at offset 26 is out of order: no point of that name follows point \"L1\" in "
       "channel \"Boiler\""},
      {"channels out of order", twoChannels,
       bytesOf({0x22, 0, 0, 0, 2, 0, 0, 0, 1,   0,   0, 0,   'C', '2', 0, 'b', 0,
                1,    0, 0, 0, 1, 0, 0, 0, 'C', '1', 0, 'a', 0,   1,   0, 0,   0}),
       "channel \"C1\" at offset 21 is out of order: no channel of that name follows channel "
       "\"C2\" in the description"},
      {"a value running past the end", boiler(),
       bytesOf({0x19, 0,   0,   0,   1,   0, 0,   0,   1, 0, 0, 0, 'B',
                'o',  'i', 'l', 'e', 'r', 0, 'T', '1', 0, 0, 0, 0}),
       "value of point \"T1\" at offset 22 needs 8 bytes, 3 remain"},
      {"bytes after the last record", boiler(),
       [] {
         Bytes bytes = kWorkedExample;
         bytes[0] = 39;
         bytes.push_back(0);
         bytes.push_back(0);
         return bytes;
       }(),
       "2 bytes at offset 37 follow the last channel record"},
      {"an unprintable name is shown escaped", boiler(),
       bytesOf({0x12, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x01, '"', 0xFF, 0, 0, 0}),
       "channel \"\\x01\\x22\\xFF\" at offset 8 is not in the description"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const PacketDecoder decoder(c.description);
    const DecodeResult result = decodeExactly(decoder, c.packet);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error, c.error);
  }
}

TEST(PacketDecoderTest, RefusesTheWorkedExampleCutAtEveryOffset) {
  const PacketDecoder decoder(boiler());
  for (std::size_t size = 0; size < kWorkedExample.size(); ++size) {
    SCOPED_TRACE(size);
    Bytes cut(kWorkedExample.begin(), kWorkedExample.begin() + static_cast<long>(size));
    DecodeResult result = decodeExactly(decoder, cut);
    EXPECT_FALSE(result.ok());
    if (size < 8) {
      EXPECT_EQ(result.error,
                "packet too short: " + std::to_string(size) + " bytes, the header alone takes 8");
      continue;
    }
    EXPECT_EQ(result.error,
              "length field says 37 bytes but the packet has " + std::to_string(size));
    // With the length field made to agree, the fault lies in the records.
    cut[0] = static_cast<unsigned char>(size);
    result = decodeExactly(decoder, cut);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find(" offset "), std::string::npos) << result.error;
  }
}

// Whatever a byte holds, the decoder stays inside the packet (AddressSanitizer watches the
// exactly sized copy) and either decodes it into records of the description or refuses it.
TEST(PacketDecoderTest, SurvivesEveryByteOfTheWorkedExampleChanged) {
  const PacketDecoder decoder(boiler());
  for (std::size_t at = 0; at < kWorkedExample.size(); ++at) {
    for (const int replacement : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      Bytes changed = kWorkedExample;
      changed[at] = static_cast<unsigned char>(replacement);
      const DecodeResult result = decodeExactly(decoder, changed);
      if (!result.ok()) {
        EXPECT_FALSE(result.error.empty());
        continue;
      }
      SCOPED_TRACE(::testing::Message() << "byte " << at << " = " << replacement);
      ASSERT_EQ(result.packet.channels.size(), 1u);
      EXPECT_EQ(result.packet.channels[0].name, "Boiler");
      EXPECT_EQ(render(result.packet).substr(0, 9), "Boiler#0{");
    }
  }
}

// Repeated names make the matching a search. Both cases would take hours if every way of
// matching were tried; remembering the states that failed keeps them to a few thousand steps.
TEST(PacketDecoderTest, SearchesRepeatedNamesWithoutExponentialCost) {
  // 24 channels called A, whose points are all called p except the very last one, q: a packet
  // of the last channel alone makes every earlier A be tried and refused.
  std::vector<ChannelDescription> channels;
  for (int c = 0; c < 24; ++c) {
    std::vector<PointDescription> points;
    for (int p = 0; p < 24; ++p) points.push_back(point("p", p % 2 == 0 ? "Level" : "pH"));
    if (c == 23) points.back() = point("q", "Level");
    channels.push_back(channel("A", points));
  }
  const PacketDecoder manyChannels(plant(channels));
  const DecodeResult found =
      decodeExactly(manyChannels, bytesOf({0x1A, 0,   0, 0, 1, 0, 0, 0,   2, 0, 0, 0, 'A',
                                           0,    'p', 0, 1, 0, 0, 0, 'q', 0, 2, 0, 0, 0}));
  ASSERT_TRUE(found.ok()) << found.error;
  EXPECT_EQ(render(found.packet), "A#23{p#0=1i q#23=2i}");

  // One channel of 40 points called p and a packet of 20 of them followed by a point z that the
  // channel lacks: C(40, 20) ways to place the 20, all of them dead ends.
  std::vector<PointDescription> points(40, point("p", "Level"));
  const PacketDecoder manyPoints(plant({channel("C", points)}));
  Bytes packet = bytesOf({0, 0, 0, 0, 1, 0, 0, 0, 21, 0, 0, 0, 'C', 0});
  for (int p = 0; p < 20; ++p) {
    const Bytes record = bytesOf({'p', 0, p, 0, 0, 0});
    packet.insert(packet.end(), record.begin(), record.end());
  }
  const Bytes last = bytesOf({'z', 0, 0, 0, 0, 0});
  packet.insert(packet.end(), last.begin(), last.end());
  packet[0] = 140;
  ASSERT_EQ(packet.size(), 140u);
  const DecodeResult refused = decodeExactly(manyPoints, packet);
  EXPECT_EQ(refused.error, "point \"z\" at offset 134 is not in channel \"C\" of the description");
}

TEST(PacketDecoderTest, KnowsTheElevenTypesAndTheirWidths) {
  const struct {
    const char* type;
    bool known;
    std::int32_t width;
  } cases[] = {
      {"Temperature", true, 8},
      {"Pressure", true, 8},
      {"Concentration", true, 4},
      {"Viscosity", true, 8},
      {"Turbidity", true, 8},
      {"Level", true, 4},
      {"Conductivity", true, 8},
      {"Flow speed", true, 8},
      {"Quantity", true, 4},
      {"Volume", true, 4},
      {"pH", true, 8},
      {"temperature", false, 8},
      {"PH", false, 8},
      {"Flow Speed", false, 8},
      {"FlowSpeed", false, 8},
      {"", false, 8},
      {"Level ", false, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(isKnownType(c.type), c.known);
    EXPECT_EQ(valueWidth(c.type), c.width);
  }
}

TEST(PlantDescriptionTest, ReadsThePlantOfTheBundledExample) {
  PlantDescription description;
  std::string error;
  ASSERT_TRUE(loadPlantDescription(VELQUOR_EXAMPLE_CONFIG, 3, description, error)) << error;
  EXPECT_EQ(description.name, "Mixing tank");
  ASSERT_EQ(description.channels.size(), 2u);
  EXPECT_EQ(description.channels[1].name, "Dosing");
  ASSERT_EQ(description.channels[1].points.size(), 4u);
  const PointDescription& last = description.channels[1].points[3];
  EXPECT_EQ(last.name, "AI-804 Mix conductivity");
  EXPECT_EQ(last.type, "Conductivity");
  EXPECT_EQ(last.min, 500.0);
  EXPECT_EQ(last.max, 4500.0);
}

TEST(PlantDescriptionTest, ReadsNamesAndNumbersAsTheModuleDoes) {
  const std::string text = R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Name": "P",
      "Channels": [{"Name": "A\u0000B", "Points": [
        {"Name": "p\u0000q", "Type": "Level", "Min": "5", "Max": 10},
        {}
      ]}]}]}})";
  PlantDescription description;
  std::string error;
  ASSERT_TRUE(readPlantDescription(text, 1, description, error)) << error;
  ASSERT_EQ(description.channels.size(), 1u);
  EXPECT_EQ(description.channels[0].name, "A");
  ASSERT_EQ(description.channels[0].points.size(), 2u);
  EXPECT_EQ(description.channels[0].points[0].name, std::string("p\0q", 3));
  EXPECT_EQ(description.channels[0].points[0].min, 0.0);
  EXPECT_EQ(description.channels[0].points[0].max, 10.0);
  EXPECT_EQ(description.channels[0].points[1].name, "");
  EXPECT_EQ(description.channels[0].points[1].type, "");
}

TEST(PlantDescriptionTest, RefusesWhatThePreparationRefuses) {
  const auto withPlants = [](const char* descriptions, int declared) {
    return R"({"Plants": {"Number of plants": )" + std::to_string(declared) +
           R"(, "Descriptions": )" + descriptions + "}}";
  };
  const char* const onePlant =
      R"([{"Name": "One", "Channels": [{"Name": "C", "Points": [{"Name": "p"}]}]}])";
  const struct {
    const char* what;
    std::string text;
    std::int32_t plantNumber;
    const char* error;
  } cases[] = {
      {"plant number 0", withPlants(onePlant, 1), 0, "plant number 0 is outside 1 to 10"},
      {"plant number 11", withPlants(onePlant, 11), 11, "plant number 11 is outside 1 to 10"},
      {"above the declared number", withPlants(onePlant, 1), 2,
       "plant number 2 is above the 1 plants that \"Number of plants\" declares"},
      {"fewer descriptions than declared", withPlants(onePlant, 3), 2,
       "\"Descriptions\" holds 1 entries, fewer than the plant number 2"},
      {"no channel", withPlants(R"([{"Name": "Empty", "Channels": []}])", 1), 1,
       "plant 1 \"Empty\" has no channel"},
      {"a channel without points",
       withPlants(R"([{"Name": "Half", "Channels": [{"Name": "C", "Points": [{}]},
                  {"Name": "D", "Points": []}]}])",
                  1),
       1, "channel 2 \"D\" of plant 1 \"Half\" has no point"},
      {"a channel that is no object", withPlants(R"([{"Name": "Odd", "Channels": [7]}])", 1), 1,
       "channel 1 \"\" of plant 1 \"Odd\" has no point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlantDescription description;
    std::string error;
    EXPECT_FALSE(readPlantDescription(c.text, c.plantNumber, description, error));
    EXPECT_EQ(error, c.error);
  }

  PlantDescription description;
  std::string error;
  EXPECT_FALSE(readPlantDescription("{\"Plants\": ", 1, description, error));
  EXPECT_EQ(error.rfind("the configuration is not valid JSON: ", 0), 0u) << error;
  EXPECT_FALSE(loadPlantDescription("/nonexistent/VelquorPlants.txt", 1, description, error));
  EXPECT_EQ(error, "cannot open configuration file /nonexistent/VelquorPlants.txt");
}

TEST(PlantDescriptionTest, ReadsTheTextOnlyUpToItsFirstNul) {
  const std::string text = std::string(R"({"Plants": {"Number of plants": 1, "Descriptions": [
      {"Name": "N", "Channels": [{"Name": "C", "Points": [{"Name": "p"}]}]}]}})") +
                           '\0' + "trailing bytes the module never reads";
  const testing::TempFile file(text);
  PlantDescription description;
  std::string error;
  EXPECT_TRUE(loadPlantDescription(file.path(), 1, description, error)) << error;
}

}  // namespace
}  // namespace velquor
