// Packet building: the exact bytes of full packets, random subsets that leave out what was not
// selected, the null result, an allocation failure, and random plants read back by a decoder of
// the test's own. Generation is seeded from a fixed second and every block is recorded, so each
// packet's length field can be held against the block it was written into.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <forward_list>
#include <functional>
#include <iomanip>
#include <iterator>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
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

using Bytes = std::vector<unsigned char>;

// The packet's bytes, its length taken from the block the build asked for.
// Empty for a null packet.
Bytes packetBytes(const unsigned char* packet, TestHooks& testHooks) {
  // A build that selected nothing gives a null packet, so it reads here as an empty vector, which
  // the tests tell apart from real packets.
  if (packet == nullptr) return {};
  // The recorded sizes describe this packet only while it is the newest block, so a pointer to
  // anything else would be paired with the wrong length.
  EXPECT_EQ(testHooks.state().lastBlock, packet);
  // The check above does not end the function, and back() on an empty vector is undefined, so a
  // packet without a recorded block reads as empty.
  if (testHooks.state().blockSizes.empty()) return {};
  return Bytes(packet, packet + testHooks.state().blockSizes.back());
}

// A reader of the packet format written apart from the encoder, as a logger would read a packet:
// bounds-checked, and strict about counts, the total length and trailing bytes. Values are
// decoded to a text with exact doubles, names with their bytes escaped, so two packets compare
// as texts and a mismatch prints readably.
class PacketReader {
 public:
  // widths: the value width of every point record in packet order, which a reader takes from
  // the description's types.
  PacketReader(const Bytes& bytes, std::vector<int> widths)
      : bytes(bytes), widths(std::move(widths)) {}

  // The decoded packet as text, or a line beginning "error:".
  std::string decode() {
    // The header is eight bytes: the total length, which counts the header itself, then the number
    // of channels.
    std::int32_t total = 0;
    std::int32_t channelCount = 0;
    if (!readInt(total) || !readInt(channelCount)) return "error: header cut short";
    // The sign is tested before the cast, so a negative length is rejected as such and not
    // compared as a huge unsigned number.
    if (total < 0 || static_cast<std::size_t>(total) != bytes.size()) {
      return "error: total length " + std::to_string(total) + " in a block of " +
             std::to_string(bytes.size());
    }
    // A packet holds at least one channel: a build that selects nothing gives null and not a bare
    // header.
    if (channelCount < 1) return "error: channel count " + std::to_string(channelCount);
    std::ostringstream text;
    for (std::int32_t c = 0; c < channelCount; ++c) {
      std::int32_t pointCount = 0;
      std::string name;
      // In a channel record the point count comes before the name, so the order of these two reads
      // matters.
      if (!readInt(pointCount) || !readName(name)) return "error: channel record cut short";
      if (pointCount < 1) return "error: point count " + std::to_string(pointCount);
      text << "channel " << quoted(name) << "\n";
      for (std::int32_t p = 0; p < pointCount; ++p) {
        if (!readName(name)) return "error: point name cut short";
        // Records carry no type or width of their own. Each one uses up the next entry of widths,
        // and the index is checked before it is used below.
        if (nextWidth == widths.size()) return "error: more point records than points sent";
        text << "  " << quoted(name) << " = ";
        if (widths[nextWidth++] == 4) {
          std::int32_t value = 0;
          if (!readInt(value)) return "error: integer value cut short";
          // Passing the integer as a double loses nothing, since a double holds each 32-bit
          // integer exactly.
          text << formatValue(4, value) << "\n";
        } else {
          double value = 0;
          if (!readDouble(value)) return "error: real value cut short";
          text << formatValue(8, value) << "\n";
        }
      }
    }
    // The length check at the top compares only the header with the block. This one shows that the
    // records themselves fill it to the last byte.
    if (at != bytes.size()) return "error: bytes after the last point record";
    if (nextWidth != widths.size()) return "error: fewer point records than points sent";
    return text.str();
  }

  // Puts a name in quotes and writes bytes outside printable ASCII as \xNN, so 0x01 becomes \x01.
  // Quotes and backslashes are escaped too, which keeps a name that contains them distinct from an
  // escape. Both the decoded and the expected text go through here.
  static std::string quoted(const std::string& name) {
    std::string text = "'";
    for (const char c : name) {
      // Plain char may be signed, and then 0xC3 would be negative. The unsigned byte makes the
      // range test and the two hex digits come out right.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x7F || c == '\'' || c == '\\') {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        text += escape;
      } else {
        text += c;
      }
    }
    return text + "'";
  }

  // Shared by the decoder and the expected texts, so equal texts mean equal values. Width 4 prints
  // a whole number; any other width prints hexadecimal floating point, which rounds nothing away
  // and keeps the sign of a zero.
  static std::string formatValue(int width, double value) {
    std::ostringstream text;
    if (width == 4) {
      text << "int " << static_cast<std::int64_t>(value);
    } else {
      text << "real " << std::hexfloat << value;
    }
    return text.str();
  }

 private:
  // Reads four bytes, least significant first, by shifting from the highest byte down, so the
  // result does not depend on the machine's byte order. FD FF FF FF becomes 0xFFFFFFFD, which is
  // -3. On failure neither value nor at changes.
  bool readInt(std::int32_t& value) {
    // The subtraction cannot wrap, because at moves forward only over bytes already found to be
    // there and so never passes the size.
    if (bytes.size() - at < 4) return false;
    std::uint32_t bits = 0;
    for (std::size_t i = 4; i-- > 0;) bits = (bits << 8) | bytes[at + i];
    value = static_cast<std::int32_t>(bits);
    at += 4;
    return true;
  }

  // Works as readInt does, over eight bytes, then takes the bits as a double. 00 00 00 00 00 80 35
  // 40 gives 0x4035800000000000, which is 21.5.
  bool readDouble(double& value) {
    if (bytes.size() - at < 8) return false;
    std::uint64_t bits = 0;
    for (std::size_t i = 8; i-- > 0;) bits = (bits << 8) | bytes[at + i];
    value = std::bit_cast<double>(bits);
    at += 8;
    return true;
  }

  // Takes the bytes up to the next NUL and moves past that NUL. A NUL straight away is a valid
  // empty name; reaching the end of the block without one is a failure and leaves at where it was.
  bool readName(std::string& name) {
    name.clear();
    for (std::size_t end = at; end < bytes.size(); ++end) {
      if (bytes[end] == 0) {
        name.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(end));
        at = end + 1;
        return true;
      }
    }
    return false;
  }

  // Held by reference, so the bytes must outlive the reader. A temporary passed to the constructor
  // lasts only to the end of that full expression, which is why decode() is called in the same
  // one.
  const Bytes& bytes;
  const std::vector<int> widths;
  // Offset of the next unread byte. It and nextWidth are not reset by decode(), so a reader is
  // good for one decoding.
  std::size_t at = 0;
  std::size_t nextWidth = 0;
};

// The part of a name that reaches a packet, where a NUL ends it. Without a NUL, find gives npos
// and substr returns the whole name.
std::string beforeNul(const std::string& name) { return name.substr(0, name.find('\0')); }

// Each point has equal bounds, so its value is known without recomputing a draw and the whole
// packet can be written out by hand. The test compares the bytes themselves, independently of
// PacketReader.
TEST(PacketTest, FullPacketsAreExactlyTheseBytes) {
  struct Row {
    const char* label;
    const char* description;
    Bytes bytes;
  };
  // The first row's length, 0x25 or 37, is 8 for the header, 4 + 7 for the point count and
  // "Boiler" with its NUL, 3 + 8 for T1 and its double, and 3 + 4 for L1 and its integer. Values
  // follow names without padding.
  const Row rows[] = {
      {"worked example",
       R"({"Channels":[{"Name":"Boiler","Points":[
           {"Name":"T1","Type":"Temperature","Min":21.5,"Max":21.5},
           {"Name":"L1","Type":"Level","Min":57,"Max":57}]}]})",
       {0x25, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x42,
        0x6F, 0x69, 0x6C, 0x65, 0x72, 0x00, 0x54, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x80, 0x35, 0x40, 0x4C, 0x31, 0x00, 0x39, 0x00, 0x00, 0x00}},
      {"negative integer",
       R"({"Channels":[{"Name":"C","Points":[{"Name":"P","Type":"Level","Min":-3,"Max":-3}]}]})",
       {0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x43, 0x00, 0x50, 0x00, 0xFD, 0xFF, 0xFF, 0xFF}},
      {"two channels in order, an empty name",
       R"({"Channels":[
           {"Name":"A","Points":[{"Name":"x","Type":"Quantity","Min":7,"Max":7},
                                 {"Name":"yy","Type":"pH","Min":0.5,"Max":0.5}]},
           {"Name":"BCD","Points":[{"Name":"","Type":"Volume","Min":-1,"Max":-1}]}]})",
       {0x2C, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x41, 0x00, 0x78,
        0x00, 0x07, 0x00, 0x00, 0x00, 0x79, 0x79, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0,
        0x3F, 0x01, 0x00, 0x00, 0x00, 0x42, 0x43, 0x44, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"names cut at a NUL",
       R"({"Channels":[{"Name":"K\u0000Z","Points":[
           {"Name":"A\u0000B","Type":"Concentration","Min":1,"Max":1}]}]})",
       {0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x4B, 0x00, 0x41, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"unknown types are 8-byte doubles",
       R"({"Channels":[{"Name":"C","Points":[
           {"Name":"W","Type":"Weight","Min":2.5,"Max":2.5},
           {"Name":"t","Type":"temperature","Min":-2,"Max":-2}]}]})",
       {0x22, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
        0x43, 0x00, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40,
        0x74, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0}},
      {"integer bounds clamped to 32 bits",
       R"({"Channels":[{"Name":"C","Points":[
           {"Name":"X","Type":"Level","Min":1e12,"Max":1e12},
           {"Name":"Y","Type":"Volume","Min":-1e12,"Max":-1e12}]}]})",
       {0x1A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x43,
        0x00, 0x58, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x59, 0x00, 0x00, 0x00, 0x00, 0x80}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ParsedPlant parsed(row.description);
    Plant& plant = parsed.plant();
    TestHooks testHooks(kBaseSecond);
    const unsigned char* packet = plant.buildPacket(false);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(plant.getPacket(), packet);
    // One entry means that the build asked for a single block, of exactly the packet's size, and
    // did not grow it along the way.
    EXPECT_EQ(testHooks.state().blockSizes, std::vector<std::size_t>{row.bytes.size()});
    EXPECT_EQ(packetBytes(packet, testHooks), row.bytes);
    EXPECT_FALSE(anyFresh(plant));
  }
}

// Finds a second, from kBaseSecond on, whose random draws meet wanted.
std::int64_t findSecond(const Plant& plant,
                        const std::function<bool(const std::vector<ExpectedChannel>&)>& wanted) {
  // The search runs forward from a fixed second, so it finds the same one on each run. The draws
  // are recomputed for a random pass, and the plant itself is not asked to generate. If no second
  // fits, the failure is recorded and the test goes on with kBaseSecond.
  for (std::int64_t second = kBaseSecond; second < kBaseSecond + 100000; ++second) {
    if (wanted(recomputeDraws(plant, static_cast<std::uint32_t>(second), true))) return second;
  }
  ADD_FAILURE() << "no such second";
  return kBaseSecond;
}

// Each channel mixes 4-byte and 8-byte values, so a wrong width or a misplaced record shifts what
// follows and shows up in the decoded text.
constexpr std::string_view kThreeChannels = R"({"Channels":[
  {"Name":"First","Points":[{"Name":"a","Type":"Level","Min":0,"Max":9},
                            {"Name":"b","Type":"pH","Min":0,"Max":14}]},
  {"Name":"Second","Points":[{"Name":"c","Type":"Volume","Min":-5,"Max":5},
                             {"Name":"d","Type":"Pressure","Min":1,"Max":2},
                             {"Name":"e","Type":"Quantity","Min":100,"Max":200}]},
  {"Name":"Third","Points":[{"Name":"f","Type":"Temperature","Min":-40,"Max":40},
                            {"Name":"g","Type":"Concentration","Min":0,"Max":1}]}]})";

// Nothing can be selected in two ways: no channel is drawn at all, or channels are drawn but none
// keeps a point. Both must end in the same null result.
TEST(PacketTest, BuildThatSelectsNothingGivesNullAndReleasesThePreviousPacket) {
  ParsedPlant parsed(kThreeChannels);
  Plant& plant = parsed.plant();
  const struct {
    const char* label;
    std::function<bool(const std::vector<ExpectedChannel>&)> wanted;
  } cases[] = {
      {"every DoChannel draw 0",
       [](const auto& draws) {
         for (const auto& channel : draws) {
           if (channel.drawn) return false;
         }
         return true;
       }},
      {"channels drawn, every DoPoint draw 0",
       [](const auto& draws) {
         bool drawn = false;
         for (const auto& channel : draws) {
           // A fresh channel has kept a point, so this second does not fit. At least one channel
           // must still have been drawn, or this would be the first case again.
           if (channel.fresh) return false;
           drawn = drawn || channel.drawn;
         }
         return drawn;
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    TestHooks testHooks(findSecond(plant, row.wanted));
    // The full build puts a packet in place first. Without it, the null from getPacket() below
    // would not show that an earlier packet is dropped.
    EXPECT_NE(plant.buildPacket(false), nullptr);

    // Forgets the full build's block, so that the list being empty afterwards shows that the
    // random build asked for none.
    testHooks.state().blockSizes.clear();
    EXPECT_EQ(plant.buildPacket(true), nullptr);
    EXPECT_EQ(plant.getPacket(), nullptr);
    EXPECT_TRUE(testHooks.state().blockSizes.empty());
    EXPECT_FALSE(anyFresh(plant));
    // Eight is the size of the header alone, the value generateValues gives when nothing is
    // selected.
    EXPECT_EQ(plant.generateValues(true), 8);
    EXPECT_FALSE(anyFresh(plant));
  }
}

TEST(PacketTest, ChannelThatKeepsNoPointIsLeftOut) {
  ParsedPlant parsed(kThreeChannels);
  Plant& plant = parsed.plant();
  // The dropped channel lies between two that are sent, so a leftover record of it, or a channel
  // count that still includes it, would disturb the reading of the third.
  TestHooks testHooks(findSecond(plant, [](const auto& draws) {
    return draws[0].fresh && draws[1].drawn && !draws[1].fresh && draws[2].fresh;
  }));
  const auto draws =
      recomputeDraws(plant, static_cast<std::uint32_t>(testHooks.state().second), true);

  const Bytes bytes = packetBytes(plant.buildPacket(true), testHooks);
  // The expected text is built from the recomputed draws, not from the plant.
  std::ostringstream want;
  std::vector<int> widths;
  const char* const names[] = {"First", "Second", "Third"};
  // The shorter rows are padded with null pointers, and those of pointWidths with zeros. They are
  // not reached, because the loop over p ends at the number of values the channel has.
  const char* const pointNames[][3] = {{"a", "b"}, {"c", "d", "e"}, {"f", "g"}};
  const int pointWidths[][3] = {{4, 8}, {4, 8, 4}, {8, 4}};
  for (std::size_t c = 0; c < 3; ++c) {
    if (!draws[c].fresh) continue;
    want << "channel '" << names[c] << "'\n";
    for (std::size_t p = 0; p < draws[c].values.size(); ++p) {
      // An empty optional stands for a point that was not selected. It adds neither text nor a
      // width, which keeps widths in step with the records in the packet.
      if (!draws[c].values[p]) continue;
      widths.push_back(pointWidths[c][p]);
      want << "  '" << pointNames[c][p]
           << "' = " << PacketReader::formatValue(pointWidths[c][p], *draws[c].values[p]) << "\n";
    }
  }
  EXPECT_EQ(PacketReader(bytes, widths).decode(), want.str());
  EXPECT_FALSE(anyFresh(plant));
}

TEST(PacketTest, BuildsInTheSameSecondAgree) {
  ParsedPlant parsed(kThreeChannels);
  Plant& plant = parsed.plant();
  TestHooks testHooks(kBaseSecond);
  for (const bool randomSelection : {false, true}) {
    std::vector<Bytes> packets;
    for (std::int64_t second = kBaseSecond; second < kBaseSecond + 20; ++second) {
      SCOPED_TRACE(second);
      testHooks.state().second = second;
      // The bytes are copied out before the next build, which replaces the packet that this
      // pointer refers to.
      const Bytes first = packetBytes(plant.buildPacket(randomSelection), testHooks);
      const Bytes again = packetBytes(plant.buildPacket(randomSelection), testHooks);
      EXPECT_EQ(first, again);
      packets.push_back(first);
    }
    // Other seconds seed the engine differently.
    std::sort(packets.begin(), packets.end());
    // unique only joins neighbours that are equal, hence the sort. More than 10 of the 20 must
    // differ; the limit leaves room for seconds that agree, such as random passes that select
    // nothing and all read as empty.
    EXPECT_GT(std::unique(packets.begin(), packets.end()) - packets.begin(), 10);
  }
}

TEST(PacketTest, FailedAllocationLeavesNoFreshFlagAndTheNextBuildIsWhole) {
  ParsedPlant parsed(kThreeChannels);
  Plant& plant = parsed.plant();
  for (const bool randomSelection : {false, true}) {
    SCOPED_TRACE(randomSelection ? "random selection" : "full selection");
    // A second that keeps a point of the middle channel ensures that the random build has
    // something to send and so asks for a block that can be refused. The full build would do so in
    // any second.
    TestHooks testHooks(findSecond(plant, [](const auto& draws) { return draws[1].fresh; }));
    const Bytes before = packetBytes(plant.buildPacket(randomSelection), testHooks);
    ASSERT_FALSE(before.empty());

    testHooks.state().refuseBlocks = true;
    EXPECT_THROW(plant.buildPacket(randomSelection), std::bad_alloc);
    // The packet from the build before is gone as well: after a failure the plant holds none, not
    // the old one.
    EXPECT_EQ(plant.getPacket(), nullptr);
    EXPECT_FALSE(anyFresh(plant));

    testHooks.state().refuseBlocks = false;
    // The second has not changed, so the draws repeat and the packet must equal the first byte for
    // byte. Flags or sizes left over from the failed build would alter it.
    EXPECT_EQ(packetBytes(plant.buildPacket(randomSelection), testHooks), before);
    EXPECT_FALSE(anyFresh(plant));
  }
}

// Random plants: names with and without NUL bytes (and quotes, backslashes, control and
// non-ASCII bytes), every kind and unknown types, bounds of every sort, reversed half the time.
struct ModelPoint {
  // The raw bytes, which may include NULs. jsonString escapes them only when the description is
  // written.
  std::string name;
  std::string type;
  std::string min;  // JSON number text
  std::string max;
};

struct ModelChannel {
  std::string name;
  // In description order, which expectedText relies on when it walks the model and the plant side
  // by side.
  std::vector<ModelPoint> points;
};

std::string jsonString(const std::string& bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      text += escape;
    } else {
      text += c;
    }
  }
  return text + "\"";
}

// The eleven type names and some texts that are none of them.
constexpr const char* kTypes[] = {
    "Temperature", "Pressure", "Concentration", "Viscosity", "Turbidity", "Level", "Conductivity",
    "Flow speed",  "Quantity", "Volume",        "pH",        "Weight",    "",      "temperature",
    "Flow Speed",  "PH"};

// Draws plant models from one seeded engine and writes them as JSON. The engine's sequence is
// fixed by the standard but the distributions' results are not, so the plants repeat from run to
// run with the same library and may differ with another.
class RandomPlants {
 public:
  explicit RandomPlants(std::uint32_t seed) : engine(seed) {}

  // Gives one to four channels of one to five points each, never an empty list, so a full pass has
  // something to send in every channel.
  std::vector<ModelChannel> next() {
    std::vector<ModelChannel> channels(pick(1, 4));
    for (ModelChannel& channel : channels) {
      channel.name = name();
      channel.points.resize(pick(1, 5));
      for (ModelPoint& point : channel.points) {
        point.name = name();
        point.type = kTypes[pick(0, std::size(kTypes) - 1)];
        point.min = bound();
        point.max = bound();
      }
    }
    return channels;
  }

  static std::string describe(const std::vector<ModelChannel>& channels) {
    std::string text = R"({"Channels":[)";
    for (const ModelChannel& channel : channels) {
      // Comparing addresses finds the first element, even when another has the same contents, so
      // commas go only between elements.
      if (&channel != &channels.front()) text += ",";
      text += R"({"Name":)" + jsonString(channel.name) + R"(,"Points":[)";
      for (const ModelPoint& point : channel.points) {
        if (&point != &channel.points.front()) text += ",";
        text += R"({"Name":)" + jsonString(point.name) + R"(,"Type":)" + jsonString(point.type) +
                R"(,"Min":)" + point.min + R"(,"Max":)" + point.max + "}";
      }
      text += "]}";
    }
    return text + "]}";
  }

 private:
  // Both ends are included, which is why callers pass size - 1 as the upper one. low must not
  // exceed high.
  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(engine);
  }

  // Joins up to five pieces, so a name may be empty. The NUL piece is built by length, since the
  // literal "\0" would convert to an empty string, and the two bytes of the non-ASCII letter form
  // one piece so that the text stays valid UTF-8.
  std::string name() {
    static const std::string kPieces[] = {
        "a", "Z", "7", " ", "_", "\"", "\\", "\x01", "T1", "\xC3\xA9", std::string(1, '\0')};
    std::string text;
    for (std::size_t n = pick(0, 5); n > 0; --n) text += kPieces[pick(0, std::size(kPieces) - 1)];
    return text;
  }

  // One bound in three comes from the edge cases and the rest lie between -1000 and 1000. Bounds
  // are text because 1e400 has no finite double; 17 digits are enough to read a double back
  // exactly.
  std::string bound() {
    static const char* const kSpecial[] = {
        "0",           "-0.5",         "0.5",         "1.9",   "1.2",   "2147483647",
        "-2147483648", "2147483648.5", "-2147483649", "1e12",  "-1e12", "1e400",
        "-1e400",      "1.7e308",      "-1.7e308",    "1e-300"};
    if (pick(0, 2) == 0) return kSpecial[pick(0, std::size(kSpecial) - 1)];
    std::ostringstream text;
    text << std::setprecision(17) << std::uniform_real_distribution<double>(-1000, 1000)(engine);
    return text.str();
  }

  // Each draw advances it, so adding or reordering calls to pick changes all the plants that
  // follow.
  std::mt19937 engine;
};

// The text PacketReader should give for the plant's fresh channels and points, with their widths
// in packet order. Names and types come from the model the plant was described from.
std::string expectedText(const Plant& plant, const std::vector<ModelChannel>& model,
                         std::vector<int>& widths) {
  // Must run after generateValues and before the flags are cleared, since it reads both flags and
  // values. The result is empty exactly when no channel is fresh, which the caller uses to expect
  // a null packet.
  std::ostringstream text;
  auto modelChannel = model.begin();
  for (const Channel& channel : plant.getChannels()) {
    // The model is advanced before the fresh test, here and for points below, so that skipped
    // entries do not shift the pairing of later ones.
    const ModelChannel& described = *modelChannel++;
    if (!channel.fresh) continue;
    text << "channel " << PacketReader::quoted(beforeNul(described.name)) << "\n";
    auto modelPoint = described.points.begin();
    for (const Point& point : channel.points) {
      const ModelPoint& describedPoint = *modelPoint++;
      if (!point.fresh) continue;
      const int width = valueWidth(describedPoint.type);
      widths.push_back(width);
      text << "  " << PacketReader::quoted(beforeNul(describedPoint.name)) << " = "
           << PacketReader::formatValue(width, point.value) << "\n";
    }
  }
  return text.str();
}

// Where a value of a point must lie: integer bounds truncated and clamped to 32 bits, real
// bounds clamped to the finite doubles, either way round.
void expectWithinBounds(const Point& point) {
  double low = 0;
  double high = 0;
  if (valueWidth(point.type) == 4) {
    const auto clampInt = [](double bound) {
      // Truncation comes first: 2147483648.5 becomes 2147483648 and is then clamped to 2147483647.
      // An infinity passes through trunc unchanged and ends at the nearer limit.
      return std::clamp(std::trunc(bound), -2147483648.0, 2147483647.0);
    };
    low = clampInt(point.min);
    high = clampInt(point.max);
    EXPECT_EQ(point.value, std::trunc(point.value));
  } else {
    low = std::clamp(point.min, -DBL_MAX, DBL_MAX);
    high = std::clamp(point.max, -DBL_MAX, DBL_MAX);
  }
  // Done after the clamping, so reversed bounds are compared in their final form: 1.9 and 1.2 have
  // both become 1 for an integer point and need no swap.
  if (low > high) std::swap(low, high);
  EXPECT_TRUE(std::isfinite(point.value)) << point.value;
  EXPECT_GE(point.value, low);
  EXPECT_LE(point.value, high);
}

TEST(PacketTest, RandomPlantsDecodeToTheirGeneratedValues) {
  RandomPlants plants(20240611);
  int packetsRead = 0;
  int emptyBuilds = 0;
  int sentWithNul = 0;
  int sentReversed = 0;
  for (int round = 0; round < 250; ++round) {
    const std::vector<ModelChannel> model = plants.next();
    const std::string description = RandomPlants::describe(model);
    SCOPED_TRACE(description);
    ParsedPlant parsed(description);
    Plant& plant = parsed.plant();
    const std::forward_list<Channel> channels = plant.getChannels();
    // expectedText steps through the model once per channel of the plant without an end check, so
    // a difference in number must stop the test here.
    ASSERT_EQ(std::distance(channels.begin(), channels.end()),
              static_cast<std::ptrdiff_t>(model.size()));
    TestHooks testHooks(kBaseSecond);

    for (int build = 0; build < 4; ++build) {
      const bool randomSelection = build > 0;
      // There are fewer than 1000 rounds, so no two builds share a second: build 2 of round 3 runs
      // at kBaseSecond + 2003.
      testHooks.state().second = kBaseSecond + std::int64_t{1000} * build + round;
      SCOPED_TRACE("second " + std::to_string(testHooks.state().second));

      // This pass shows the values while their flags are still set. buildPacket below generates
      // again in the same second, so it draws the same values and the two can be compared.
      const std::int32_t size = plant.generateValues(randomSelection);
      for (const Channel& channel : plant.getChannels()) {
        bool pointFresh = false;
        for (const Point& point : channel.points) {
          EXPECT_TRUE(channel.fresh || !point.fresh);
          if (!randomSelection) {
            EXPECT_TRUE(point.fresh);
          }
          if (point.fresh) {
            expectWithinBounds(point);
            sentWithNul += point.name.find('\0') != std::string::npos;
            sentReversed += point.min > point.max;
          }
          pointFresh = pointFresh || point.fresh;
        }
        // A channel is fresh exactly when one of its points is; a channel drawn without a point
        // must have been taken back.
        EXPECT_EQ(channel.fresh, pointFresh);
      }
      std::vector<int> widths;
      const std::string want = expectedText(plant, model, widths);
      // The build must start without flags from the pass above, as it would in normal use, and the
      // expected text has already been taken.
      clearFreshFlags(plant);

      testHooks.state().blockSizes.clear();
      const unsigned char* packet = plant.buildPacket(randomSelection);
      EXPECT_FALSE(anyFresh(plant));
      if (want.empty()) {
        ++emptyBuilds;
        EXPECT_EQ(size, 8);
        EXPECT_EQ(packet, nullptr);
        EXPECT_EQ(plant.getPacket(), nullptr);
        EXPECT_TRUE(testHooks.state().blockSizes.empty());
        continue;
      }
      ++packetsRead;
      ASSERT_NE(packet, nullptr);
      // The size that generateValues returned must be the one block the build asks for, so size
      // calculation and encoding are held to each other.
      EXPECT_EQ(testHooks.state().blockSizes,
                std::vector<std::size_t>{static_cast<std::size_t>(size)});
      EXPECT_EQ(PacketReader(packetBytes(packet, testHooks), widths).decode(), want);
    }
  }
  // Guards against a run that proves little. Of the 1000 builds 250 are full, so more than 600
  // packets cannot be reached without several hundred from random passes, and the empty builds
  // show that the null path was taken too.
  EXPECT_GT(emptyBuilds, 0);
  // The plants exercised what they were made for.
  EXPECT_GT(packetsRead, 600);
  EXPECT_GT(sentWithNul, 100);
  EXPECT_GT(sentReversed, 100);
}

}  // namespace
}  // namespace velquor
