/*
 * Feeds hand-built packets to PacketDecoder and compares either the decoded records or the exact
 * refusal text with what each case expects. Small builders turn rows of names and types into a
 * PlantDescription, a decoder is made from it, and decodeExactly passes it the bytes. Good packets
 * are compared through render, which puts names, indexes, values and value kinds into one string;
 * bad ones go through decodeRefusal, which turns a DecodeError into its text. The last tests go
 * beyond the tables: they cut the worked example at each size, overwrite each of its bytes, and
 * use repeated names to make matching expensive.
 */
#include "velquor/packet_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace velquor {
namespace {

using Bytes = std::vector<unsigned char>;

// Takes int rather than unsigned char so that a case may mix character literals, hex numbers and a
// run-time int, such as the loop counter in the last test, without a narrowing error. The cast
// keeps the low byte, so values are expected to lie in 0 to 255.
Bytes bytesOf(std::initializer_list<int> values) {
  Bytes bytes;
  for (const int value : values) bytes.push_back(static_cast<unsigned char>(value));
  return bytes;
}

// Channels and points as the cases write them; plant() makes the description of them.
struct PointRow {
  std::string name;
  // Decides how many bytes the value takes in a packet: the cases carry Level and Volume as
  // four-byte integers, and Temperature, pH and names the decoder does not know as eight-byte
  // doubles.
  std::string type;
};

// The position of a row in its list becomes the index the decoder reports, so reordering rows
// changes the expected strings.
struct ChannelRow {
  std::string name;
  std::vector<PointRow> points;
};

PointRow point(std::string name, std::string type) { return {std::move(name), std::move(type)}; }

ChannelRow channel(std::string name, std::vector<PointRow> points) {
  return {std::move(name), std::move(points)};
}

// addPoint names no channel, so a channel has to be added before its points and the next channel
// only after them. The two zeros are the same for each point because no case here looks at them.
// Repeated and empty names are passed on as they are, since several cases depend on them.
PlantDescription plant(const std::vector<ChannelRow>& channels) {
  PlantDescription description("Plant");
  for (const ChannelRow& row : channels) {
    description.addChannel(row.name);
    for (const PointRow& point : row.points) description.addPoint(point.name, point.type, 0, 0);
  }
  return description;
}

// The plant of the worked example: channel Boiler with T1 (Temperature) and L1 (Level).
PlantDescription boiler() {
  // One eight-byte and one four-byte value, so a wrong width for either shifts everything after
  // it.
  return plant({channel("Boiler", {point("T1", "Temperature"), point("L1", "Level")})});
}

// One channel C of twelve Level points a to l.
PlantDescription twelvePoints() {
  std::vector<PointRow> points;
  points.reserve(12);
  // The letters run in index order, which puts k at index 10: the case that jumps from a to k has
  // to skip nine points.
  for (char name = 'a'; name <= 'l'; ++name) points.push_back(point(std::string(1, name), "Level"));
  return plant({channel("C", points)});
}

// Ten channels c0 to c9 of one Level point p each.
PlantDescription tenChannels() {
  std::vector<ChannelRow> channels;
  channels.reserve(10);
  for (int c = 0; c < 10; ++c) {
    channels.push_back(channel("c" + std::to_string(c), {point("p", "Level")}));
  }
  return plant(channels);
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
  // The index is printed beside the name because a name alone cannot tell two entries called A
  // apart: A#1 says the second one was matched. The i or d suffix shows which alternative the
  // variant holds, so an integer 1 gives 1i and a double 1 gives 1d.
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
DecodedPacket decodeExactly(const PacketDecoder& decoder, const Bytes& bytes) {
  // bytesOf grows its vector by push_back, which may leave spare capacity behind the last byte,
  // and a read into that could go unnoticed. The copy is what makes the block tight, so it must
  // not be optimised away.
  const Bytes copy(bytes);  // NOLINT(performance-unnecessary-copy-initialization)
  return decoder.decode(copy);
}

// The what() of the DecodeError that decoding bytes throws, or a marker when they decode. Any
// other exception propagates and fails the test.
std::string decodeRefusal(const PacketDecoder& decoder, const Bytes& bytes) {
  try {
    decodeExactly(decoder, bytes);
  } catch (const DecodeError& refusal) {
    return refusal.what();
  }
  return "<decoded>";
}

TEST(PacketDecoderTest, DecodesTheWorkedExample) {
  const PacketDecoder decoder(boiler());
  const DecodedPacket result = decodeExactly(decoder, kWorkedExample);
  // The length counts its own four bytes too: 8 of header, 4 of point count, 7 for Boiler, 3 + 8
  // for T1 and 3 + 4 for L1 make 37.
  EXPECT_EQ(result.length, 37);
  ASSERT_EQ(result.channels.size(), 1u);
  const DecodedChannel& decoded = result.channels[0];
  EXPECT_EQ(decoded.name, "Boiler");
  ASSERT_EQ(decoded.points.size(), 2u);
  EXPECT_EQ(decoded.points[0].name, "T1");
  EXPECT_EQ(decoded.points[0].type, "Temperature");
  // Exact comparison is sound here, as 21.5 has an exact binary representation.
  EXPECT_EQ(std::get<double>(decoded.points[0].value), 21.5);
  EXPECT_EQ(decoded.points[1].name, "L1");
  EXPECT_EQ(decoded.points[1].type, "Level");
  EXPECT_EQ(std::get<std::int32_t>(decoded.points[1].value), 57);
}

// The case owns its description, as each packet is written against a different plant; expected is
// the text render gives.
struct WellFormedCase {
  const char* what;
  PlantDescription description;
  Bytes packet;
  const char* expected;
};

TEST(PacketDecoderTest, DecodesWellFormedPackets) {
  // Where names repeat, the first entry with the right name may be the wrong one, and only the
  // byte count settles it. In the case of the narrower first A, the value starts at offset 16 of
  // 24 bytes: read as a Level it ends at 20 and leaves 4 bytes over, read as a Temperature it ends
  // at 24. The decoder therefore has to give up the first A and go on to A#1.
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
      {"a point and a channel far after the previous ones", twelvePoints(),
       bytesOf(
           {0x1A, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'C', 0, 'a', 0, 1, 0, 0, 0, 'k', 0, 2, 0, 0, 0}),
       "C#0{a#0=1i k#10=2i}"},
      {"only the last of ten channels", tenChannels(),
       bytesOf({0x15, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'c', '9', 0, 'p', 0, 5, 0, 0, 0}),
       "c9#9{p#0=5i}"},
  };
  for (const WellFormedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const PacketDecoder decoder(c.description);
    const DecodedPacket result = decodeExactly(decoder, c.packet);
    EXPECT_EQ(render(result), c.expected);
    EXPECT_EQ(result.length, static_cast<std::int32_t>(c.packet.size()));
  }
}

// The names and types of a decoded packet view the description, which the packet keeps alive
// when the decoder is gone (AddressSanitizer sees a read of a freed description).
TEST(PacketDecoderTest, ADecodedPacketKeepsTheDescriptionItsNamesViewAlive) {
  // Declared outside the block so that it outlives the decoder, which is destroyed at the closing
  // brace.
  DecodedPacket result;
  {
    const PacketDecoder decoder(boiler());
    result = decodeExactly(decoder, kWorkedExample);
    // The same address, not just equal content: the packet shares the decoder's description
    // instead of holding its own copy.
    EXPECT_EQ(result.description.get(), &decoder.getDescription());
  }
  ASSERT_NE(result.description, nullptr);
  EXPECT_EQ(result.description->getName(), "Plant");
  EXPECT_EQ(render(result), "Boiler#0{T1#0=21.5d L1#1=57i}");
  EXPECT_EQ(result.channels[0].points[1].type, "Level");
}

struct MalformedCase {
  const char* what;
  PlantDescription description;
  Bytes packet;
  const char* error;
};

TEST(PacketDecoderTest, RefusesMalformedPacketsWithAClearError) {
  // Both channels hold a Level point, so the cases that use this differ from a good packet only in
  // channel count or channel order.
  const PlantDescription twoChannels =
      plant({channel("C1", {point("a", "Level")}), channel("C2", {point("b", "Level")})});
  // Offsets in the expected texts count from the start of the packet. A channel is reported at its
  // point count, 8 for the first one, while its name starts at 12; a point is reported at its
  // name, 19 for T1 after Boiler, and a value at its first byte, 22. Apart from the cases about
  // length itself, the length field agrees with the bytes, or the length check would refuse the
  // packet before the intended fault is reached.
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
         // Offset 8 is the low byte of the point count, straight after the header; the total
         // length stays true.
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
         // The name occupies offsets 12 to 17 before its NUL, so this turns Boiler into Boilex
         // without moving anything.
         bytes[17] = 'x';
         return bytes;
       }(),
       "channel \"Boilex\" at offset 8 is not in the description"},
      {"a point the channel lacks", boiler(),
       [] {
         Bytes bytes = kWorkedExample;
         // T1 starts at offset 19, so this changes its digit and makes it T2.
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
         // The length must rise with the two bytes added below, 37 to 39, or the packet would be
         // refused for its length and not for what follows the last record.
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
    EXPECT_EQ(decodeRefusal(decoder, c.packet), c.error);
  }
}

TEST(PacketDecoderTest, RefusesTheWorkedExampleCutAtEveryOffset) {
  const PacketDecoder decoder(boiler());
  for (std::size_t size = 0; size < kWorkedExample.size(); ++size) {
    SCOPED_TRACE(size);
    Bytes cut(kWorkedExample.begin(), kWorkedExample.begin() + static_cast<long>(size));
    if (size < 8) {
      EXPECT_EQ(decodeRefusal(decoder, cut),
                "packet too short: " + std::to_string(size) + " bytes, the header alone takes 8");
      // The rest needs a whole header, and at size 0 there is no cut[0] to write.
      continue;
    }
    EXPECT_EQ(decodeRefusal(decoder, cut),
              "length field says 37 bytes but the packet has " + std::to_string(size));
    // With the length field made to agree, the fault lies in the records.
    cut[0] = static_cast<unsigned char>(size);
    // The text depends on what the cut falls in, a count, a name or a value, so only the part
    // shared by the record errors is looked for.
    const std::string refusal = decodeRefusal(decoder, cut);
    EXPECT_NE(refusal.find(" offset "), std::string::npos) << refusal;
  }
}

// Whatever a byte holds, the decoder stays inside the packet (AddressSanitizer watches the
// exactly sized copy) and either decodes it into records of the description or refuses it.
TEST(PacketDecoderTest, SurvivesEveryByteOfTheWorkedExampleChanged) {
  const PacketDecoder decoder(boiler());
  for (std::size_t at = 0; at < kWorkedExample.size(); ++at) {
    // Besides small values, these reach the sign and the extremes: in the top byte of a count,
    // 0x7F makes it huge and 0x80 or 0xFF makes it negative. Where the byte already holds the
    // replacement, the packet is unchanged and simply decodes.
    for (const int replacement : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      Bytes changed = kWorkedExample;
      changed[at] = static_cast<unsigned char>(replacement);
      SCOPED_TRACE(::testing::Message() << "byte " << at << " = " << replacement);
      DecodedPacket result;
      try {
        result = decodeExactly(decoder, changed);
      } catch (const DecodeError& refusal) {
        const std::string what = refusal.what();
        EXPECT_FALSE(what.empty());
        // A changed byte can put a control character into a name, which must not break the message
        // into two lines.
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        continue;
      }
      ASSERT_EQ(result.channels.size(), 1u);
      EXPECT_EQ(result.channels[0].name, "Boiler");
      // The first nine characters stop at the brace, because a change inside a value is
      // undetectable and legitimately decodes to another number.
      EXPECT_EQ(render(result).substr(0, 9), "Boiler#0{");
    }
  }
}

// Repeated names make the matching a search. Both cases would take hours if every way of
// matching were tried; remembering the states that failed keeps them to a few thousand steps.
TEST(PacketDecoderTest, SearchesRepeatedNamesWithoutExponentialCost) {
  // 24 channels called A, whose points are all called p except the very last one, q: a packet
  // of the last channel alone makes every earlier A be tried and refused.
  std::vector<ChannelRow> channels;
  for (int c = 0; c < 24; ++c) {
    std::vector<PointRow> points;
    points.reserve(24);
    // Alternating widths make each p a real choice: the value after it ends either 4 or 8 bytes
    // on, so the search branches by offset as well as by index.
    for (int p = 0; p < 24; ++p) points.push_back(point("p", p % 2 == 0 ? "Level" : "pH"));
    // Index 23 would have been a pH point called p; replacing it leaves q in the last channel
    // alone, so each of the 23 earlier ones fails only once its points have been searched.
    if (c == 23) points.back() = point("q", "Level");
    channels.push_back(channel("A", points));
  }
  const PacketDecoder manyChannels(plant(channels));
  const DecodedPacket found =
      decodeExactly(manyChannels, bytesOf({0x1A, 0,   0, 0, 1, 0, 0, 0,   2, 0, 0, 0, 'A',
                                           0,    'p', 0, 1, 0, 0, 0, 'q', 0, 2, 0, 0, 0}));
  EXPECT_EQ(render(found), "A#23{p#0=1i q#23=2i}");

  // One channel of 40 points called p and a packet of 20 of them followed by a point z that the
  // channel lacks: C(40, 20) ways to place the 20, all of them dead ends.
  std::vector<PointRow> points(40, point("p", "Level"));
  const PacketDecoder manyPoints(plant({channel("C", points)}));
  // The length is left at 0 until the packet is complete. A point count of 21 stays below the
  // channel's 40, so the count check passes and the search really starts.
  Bytes packet = bytesOf({0, 0, 0, 0, 1, 0, 0, 0, 21, 0, 0, 0, 'C', 0});
  for (int p = 0; p < 20; ++p) {
    const Bytes record = bytesOf({'p', 0, p, 0, 0, 0});
    packet.insert(packet.end(), record.begin(), record.end());
  }
  const Bytes last = bytesOf({'z', 0, 0, 0, 0, 0});
  packet.insert(packet.end(), last.begin(), last.end());
  // 14 bytes up to the first point, then 21 records of 6, make 140, which still fits the lowest
  // byte of the length field.
  packet[0] = 140;
  ASSERT_EQ(packet.size(), 140u);
  // All forty points have the same width, so each placement of the twenty arrives at the same
  // offset, 14 + 20 * 6 = 134, and the refusal names the point found there.
  EXPECT_EQ(decodeRefusal(manyPoints, packet),
            "point \"z\" at offset 134 is not in channel \"C\" of the description");
}

}  // namespace
}  // namespace velquor
