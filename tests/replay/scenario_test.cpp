// Scenarios: what the reader refuses and how, and the bytes and waits each fault gives, over the
// boiler plant (support/boiler_plant.h), whose every packet is a literal byte string.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "format/little_endian.h"
#include "replay/fault_injector.h"
#include "replay/scenario.h"
#include "support/boiler_plant.h"
#include "support/result_checks.h"
#include "support/temp_file.h"
#include "velquor/packet_decoder.h"
#include "velquor/plant_description.h"

namespace velquor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The boiler's full packet: T1's value (a double) at 22, L1's (an integer) at 33.
constexpr std::size_t kT1At = 22;
// Offsets follow from the layout: three 4-byte fields, "Boiler" with its zero to 18, "T1" with its
// zero to 21, the double at 22 to 29, "L1" with its zero to 32, then the integer at 33 to 36. The
// packet is 37 bytes long, and the malformed forms below depend on these positions.
constexpr std::size_t kL1At = 33;

PlantDescription boiler() {
  return readPlantDescription(testing::configurationOf({testing::kBoilerDescription}), 1);
}

// A refused text fails the test here and gives an empty scenario, so the caller goes on without
// taking a value from a failed result.
Scenario read(const std::string& text) {
  const Result<Scenario> scenario = readScenarioText(text, "s.json", boiler(), PacketOrigin::plant);
  EXPECT_TRUE(testing::succeeded(scenario));
  return scenario.ok() ? scenario.getValue() : Scenario{};
}

// The counterpart of read for texts that must be refused: it gives the failure's text, with one
// line for each fault found.
std::string refusal(const std::string& text) {
  return testing::failureText(readScenarioText(text, "s.json", boiler(), PacketOrigin::plant));
}

TEST(ScenarioReadTest, ReadsTheKeysOfEachKind) {
  // One fault for each way of saying when it acts and for most keys, so a key stored in the wrong
  // field shows up. The empty "shapes" array is accepted as well.
  const Scenario scenario = read(R"({"seed": 7, "faults": [
      {"kind": "burst", "at": 10, "packets": 5},
      {"kind": "stall", "at": 20, "seconds": 30},
      {"kind": "value", "point": "T1", "value": "nan", "every": 7},
      {"kind": "out-of-range", "channel": "Boiler", "factor": 10, "probability": 0.3},
      {"kind": "stuck", "point": "L1", "from": 30, "packets": 10},
      {"kind": "duplicate", "at": 40},
      {"kind": "malformed", "form": "length-short", "at": 50},
      {"kind": "jitter", "from": 2, "until": 9, "min": 0.5, "max": 1.5}], "shapes": []})");
  EXPECT_EQ(scenario.seed, 7U);
  ASSERT_EQ(scenario.faults.size(), 8U);
  EXPECT_EQ(scenario.faults[0].kind, FaultKind::burst);
  EXPECT_EQ(scenario.faults[0].at, 10U);
  EXPECT_EQ(scenario.faults[0].packets, 5U);
  EXPECT_EQ(scenario.faults[1].seconds, 30.0);
  EXPECT_EQ(scenario.faults[2].choice, ValueChoice::nan);
  EXPECT_EQ(scenario.faults[2].every, 7U);
  EXPECT_EQ(scenario.faults[3].channel, "Boiler");
  EXPECT_EQ(scenario.faults[3].probability, 0.3);
  EXPECT_EQ(scenario.faults[4].from, 30U);
  EXPECT_EQ(scenario.faults[6].form, MalformedForm::lengthShort);
  EXPECT_EQ(scenario.faults[7].until, 9U);
  EXPECT_EQ(scenario.faults[7].max, 1.5);
  // The pointer keeps the fault's place in the text, counted from 0, so the eighth fault is
  // /faults/7.
  EXPECT_EQ(scenario.faults[7].pointer, "/faults/7");
}

TEST(ScenarioReadTest, RefusesEachFaultInALineWithItsPointerAndReason) {
  struct Case {
    const char* faults;
    const char* line;
  };
  // Each entry breaks one rule. T1 is a real point and L1 an integer one, which is why "nan" is
  // refused for L1 and "int-max" for T1. Not every entry repeats the file name, since the lines
  // are matched as substrings.
  const Case cases[] = {
      {R"({"kind": "wobble"})", "s.json: /faults/0/kind: 'wobble' is no kind of fault"},
      {R"({"kind": "value", "point": "T9", "value": 1})", "/faults/0/point: 'T9' is no point"},
      {R"({"kind": "spike", "channel": "Kiln"})", "/faults/0/channel: 'Kiln' is no channel"},
      {R"({"kind": "spike", "plant": "Kiln"})", "/faults/0/plant: 'Kiln' is not the plant"},
      {R"({"kind": "spike", "probability": 1.5})", "/faults/0/probability: is 1.5: a probability"},
      {R"({"kind": "spike", "probability": -0.1})", "/faults/0/probability: is -0.1"},
      {R"({"kind": "stall", "seconds": -1})", "/faults/0/seconds: is negative"},
      {R"({"kind": "jitter", "min": 2, "max": 1})", "/faults/0/max: is below \"min\""},
      {R"({"kind": "duplicate", "at": 0})", "/faults/0/at: is not a packet number"},
      {R"({"kind": "duplicate", "every": 2.5})", "/faults/0/every: is not a packet number"},
      {R"({"kind": "duplicate", "from": 5, "until": 4})", "/faults/0/until: is before"},
      {R"({"kind": "value", "point": "L1", "value": "nan"})", "'nan' is a value of real points"},
      {R"({"kind": "value", "point": "T1", "value": "int-max"})",
       "'int-max' is a value of integer"},
      {R"({"kind": "value", "value": "hot"})", "/faults/0/value: 'hot' is no value"},
      {R"({"kind": "malformed", "form": "bent"})", "/faults/0/form: 'bent' is no malformed form"},
      {R"({"kind": "malformed"})", "/faults/0: has no \"form\""},
      {R"({"kind": "stuck", "from": 3})", "needs \"from\" and \"packets\""},
      {R"({"kind": "duplicate", "seconds": 3})", "/faults/0/seconds: is no key of a 'duplicate'"},
      {R"({"at": 3})", "/faults/0: has no \"kind\""},
      {R"("burst")", "s.json: /faults/0: is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    // The fault is wrapped as the only one of its array, so its pointer starts with /faults/0 in
    // every case.
    const std::string error = refusal(std::string(R"({"faults": [)") + c.faults + "]}");
    EXPECT_THAT(error, HasSubstr(c.line));
    // Lines are joined by a newline, so finding none proves that one mistake gives one reason and
    // no follow-on complaint.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

TEST(ScenarioReadTest, RefusesEachShapeInALineWithItsPointerAndReason) {
  struct Case {
    const char* shape;
    const char* line;
  };
  // A shape needs its own name, a target and the keys of its kind: sine and square need a period
  // above 0, and a ramp needs one of several keys. A step without a point or channel is refused,
  // unlike a value fault, which may leave its target out.
  const Case cases[] = {
      {R"({"shape": "zigzag", "point": "T1"})",
       "s.json: /shapes/0/shape: 'zigzag' is no shape (constant, ramp, sine, square, step, "
       "random-walk)"},
      {R"({"point": "T1"})", "s.json: /shapes/0: has no \"shape\""},
      {R"({"shape": 3, "point": "T1"})", "s.json: /shapes/0/shape: is not a string"},
      {"[]", "s.json: /shapes/0: is not an object"},
      {R"({"shape": "sine", "point": "T1"})", "/shapes/0: has no \"period\""},
      {R"({"shape": "sine", "point": "T1", "period": 0})", "/shapes/0/period: is 0"},
      {R"({"shape": "square", "point": "T1", "period": -2})", "/shapes/0/period: is negative"},
      {R"({"shape": "ramp", "point": "T1"})", "a 'ramp' gives one of"},
      {R"({"shape": "random-walk", "channel": "Boiler", "rate": -1})",
       "/shapes/0/rate: is negative"},
      {R"({"shape": "step", "point": "T9", "at": 3})", "/shapes/0/point: 'T9' is no point"},
      {R"({"shape": "step", "at": 3})", "/shapes/0: names no \"point\" or \"channel\""},
      {R"({"shape": "constant", "point": "T1", "min": 3, "max": 2})", "/shapes/0/max: is below"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::string error = refusal(std::string(R"({"shapes": [)") + c.shape + "]}");
    EXPECT_THAT(error, HasSubstr(c.line));
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

TEST(ScenarioReadTest, GivesEveryRefusedFaultItsOwnLine) {
  // The spike at index 0 is valid without further keys, so the refusals start at index 1. The
  // reader goes on after a refused fault and reports the unknown root key last, with no newline
  // after the final line.
  const std::string error = refusal(
      R"({"faults": [{"kind": "spike"}, {"kind": "wobble"}, {"kind": "stall", "seconds": -2}],
          "colour": 1})");
  EXPECT_EQ(error,
            "s.json: /faults/1/kind: 'wobble' is no kind of fault (burst, stall, jitter, value, "
            "out-of-range, stuck, spike, duplicate, all-channels, malformed)\n"
            "s.json: /faults/2/seconds: is negative: a duration is 0 or more\n"
            "s.json: /colour: is no key of a scenario (seed, faults, shapes)");
}

// all-channels builds a full packet from the plant: read for a plant's packets, refused in one
// line for a capture's, which has no plant to build from.
TEST(ScenarioReadTest, AllChannelsNeedsAPlantToBuildFrom) {
  const std::string text = R"({"faults": [{"kind": "all-channels", "every": 3}]})";
  const Scenario scenario = read(text);
  ASSERT_EQ(scenario.faults.size(), 1U);
  EXPECT_EQ(scenario.faults[0].kind, FaultKind::allChannels);
  // The same text that was just accepted is refused once the origin is a capture, so the origin
  // alone decides.
  EXPECT_EQ(testing::failureText(readScenarioText(text, "s.json", boiler(), PacketOrigin::capture)),
            "s.json: /faults/0/kind: 'all-channels' needs a plant to build a full packet from; "
            "the packets of a capture have none");
  // A full packet cannot be narrowed to one channel. The pointer names the whole fault, not its
  // "channel" key.
  EXPECT_THAT(refusal(R"({"faults": [{"kind": "all-channels", "at": 2, "channel": "Boiler"}]})"),
              HasSubstr("s.json: /faults/0: a full packet carries every channel and point"));
}

TEST(ScenarioReadTest, RefusesTextThatIsNoJsonAndFilesThatAreNoScenario) {
  // The comma before the closing brace is what makes this text invalid JSON.
  EXPECT_THAT(refusal(R"({"seed": 1,})"), HasSubstr("s.json: not JSON at line 1, column"));
  // The brackets balance, so only the depth of 250 sets this text apart from the "[]" below, which
  // gets through the parser and is refused for its root.
  EXPECT_THAT(refusal(std::string(250, '[') + std::string(250, ']')), HasSubstr("not JSON"));
  EXPECT_THAT(refusal("[]"), HasSubstr("s.json: the root: is not an object"));
  // Both sections have the wrong type, and both are reported: the first does not hide the second.
  EXPECT_EQ(refusal(R"({"faults": {}, "shapes": 3})"),
            "s.json: /faults: is not an array\ns.json: /shapes: is not an array");

  using testing::failureText;
  // A folder is refused for what it is, and a missing file with the system's own reason, each
  // after its path.
  EXPECT_EQ(failureText(readScenarioFile("/", boiler(), PacketOrigin::plant)),
            "/: is not a regular file (a folder)");
  EXPECT_EQ(failureText(readScenarioFile("/nonexistent/s.json", boiler(), PacketOrigin::plant)),
            "/nonexistent/s.json: cannot be read: No such file or directory");
  // One byte over the limit. The text is blank and so no JSON either, yet the size is the reason
  // given.
  const testing::TempFile large(std::string(kMaxScenarioSize + 1, ' '));
  EXPECT_THAT(failureText(readScenarioFile(large.path(), boiler(), PacketOrigin::plant)),
              HasSubstr("is larger than a scenario may be"));
  const testing::TempFile good(R"({"seed": 3, "faults": [{"kind": "duplicate", "at": 2}]})");
  const Result<Scenario> scenario = readScenarioFile(good.path(), boiler(), PacketOrigin::plant);
  ASSERT_TRUE(testing::succeeded(scenario));
  EXPECT_EQ(scenario.getValue().seed, 3U);
}

// A source of full boiler packets, L1 carrying the number of the packet it gives (from 1).
class CountingSource {
 public:
  // The bytes handed over lie in the packet member, and the next call writes over them. A caller
  // that keeps packets must copy them first, as handOver does.
  PacketBytes operator()() {
    packet = testing::kBoilerFullPacket;
    // The count goes up before it is stored, so the first packet carries 1 and given is the number
    // of the latest packet.
    storeInt32(packet.data() + kL1At, ++given);
    return packet;
  }
  std::vector<unsigned char> packet;
  std::int32_t given = 0;
};

// The packets the scenario's source hands over at time now, count of them, each as bytes.
std::vector<std::vector<unsigned char>> handOver(const std::string& text, std::size_t count) {
  // The clock stands at zero in every call, so this helper suits only scenarios that never make
  // the source wait. Stall, jitter and burst are tested with their own sources and times.
  ScenarioSource source(CountingSource{}, FaultInjector(read(text), boiler()));
  std::vector<std::vector<unsigned char>> packets;
  while (packets.size() < count) {
    const NextPacket next = source(RunningTime::zero());
    EXPECT_FALSE(next.isNotYet() || next.isNone());
    // Copies the bytes out before the next call can replace them.
    packets.emplace_back(next.getPacket().begin(), next.getPacket().end());
  }
  return packets;
}

// A 32-bit field of bytes, written at offset.
void setInt32(std::vector<unsigned char>& bytes, std::size_t offset, std::int32_t value) {
  // Goes through storeInt32 so the field has the byte order of the packet format. The checked at()
  // throws if an offset lies outside the bytes, rather than writing past them.
  std::array<unsigned char, 4> field{};
  storeInt32(field.data(), value);
  for (std::size_t i = 0; i < field.size(); ++i) bytes.at(offset + i) = field[i];
}

double t1(const std::vector<unsigned char>& packet) { return loadDouble(packet.data() + kT1At); }
std::int32_t l1(const std::vector<unsigned char>& packet) {
  return loadInt32(packet.data() + kL1At);
}

TEST(ScenarioFaultTest, WithoutAScenarioHandsOverTheSourcesOwnBytes) {
  CountingSource inner;
  // The reference type lets the test look at the very source that is asked. Equal data pointers
  // then prove that no copy is made when there is no scenario.
  ScenarioSource<CountingSource&> source(inner, std::nullopt);
  for (int i = 0; i < 3; ++i) {
    const NextPacket next = source(RunningTime::zero());
    EXPECT_EQ(next.getPacket().data(), inner.packet.data());
    EXPECT_EQ(next.getPacket().size(), inner.packet.size());
  }
}

TEST(ScenarioFaultTest, ValueWritesTheGivenValueIntoThePointsBytes) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* fault;
    double t1;
    std::int32_t l1;
  };
  // The boiler's ranges are one value each: T1 21.5, L1 57; L1 carries the packet's number, 1.
  const Case cases[] = {
      {R"("point": "T1", "value": 3.25)", 3.25, 1},
      {R"("point": "T1", "value": "inf")", kInf, 1},
      {R"("point": "T1", "value": "-inf")", -kInf, 1},
      {R"("point": "T1", "value": "min")", 21.5, 1},
      {R"("point": "L1", "value": 7.9)", 21.5, 7},
      {R"("point": "L1", "value": -7.9)", 21.5, -7},
      {R"("point": "L1", "value": 1e12)", 21.5, std::numeric_limits<std::int32_t>::max()},
      {R"("point": "L1", "value": "max")", 21.5, 57},
      {R"("point": "L1", "value": "int-min")", 21.5, std::numeric_limits<std::int32_t>::min()},
      {R"("point": "L1", "value": "int-max")", 21.5, std::numeric_limits<std::int32_t>::max()},
      {R"("value": 5)", 5.0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const auto packets =
        handOver(std::string(R"({"faults": [{"kind": "value", )") + c.fault + "}]}", 1);
    EXPECT_EQ(t1(packets[0]), c.t1);
    EXPECT_EQ(l1(packets[0]), c.l1);
    // Only the value's bytes change.
    std::vector<unsigned char> expected = testing::kBoilerFullPacket;
    // The expected packet starts from the literal one and takes both values, because L1 is 57
    // there but 1 in the first packet given. Comparing the whole packet then covers names, counts
    // and length too.
    storeDouble(expected.data() + kT1At, c.t1);
    storeInt32(expected.data() + kL1At, c.l1);
    EXPECT_EQ(packets[0], expected);
  }
  // NaN is unequal even to itself, so it cannot stand in the table above.
  const auto nan = handOver(R"({"faults": [{"kind": "value", "point": "T1", "value": "nan"}]})", 1);
  EXPECT_TRUE(std::isnan(t1(nan[0])));
  const auto zero = handOver(R"({"faults": [{"kind": "value", "point": "T1", "value": "-0"}]})", 1);
  // Negative zero compares equal to 0.0, so only the sign bit tells whether "-0" kept its sign.
  EXPECT_TRUE(t1(zero[0]) == 0.0 && std::signbit(t1(zero[0])));
}

TEST(ScenarioFaultTest, WhenSaysWhichPacketsAFaultActsOn) {
  // Writes 0 into L1 wherever the fault acts. The source numbers its packets from 1, so each 0 in
  // the list marks a packet that was hit.
  const auto values = [](const char* when) {
    std::vector<std::int32_t> seen;
    for (const auto& packet :
         handOver(std::string(R"({"faults": [{"kind": "value", "point": "L1", "value": 0, )") +
                      when + "}]}",
                  8)) {
      seen.push_back(l1(packet));
    }
    return seen;
  };
  // Packets count from 1. "every": 3 first acts on packet 3 and not on packet 1, and "until"
  // includes its own packet, so 3 to 5 hits three packets.
  EXPECT_THAT(values(R"("at": 3)"), ElementsAre(1, 2, 0, 4, 5, 6, 7, 8));
  EXPECT_THAT(values(R"("every": 3)"), ElementsAre(1, 2, 0, 4, 5, 0, 7, 8));
  EXPECT_THAT(values(R"("from": 3, "until": 5)"), ElementsAre(1, 2, 0, 0, 0, 6, 7, 8));
  EXPECT_THAT(values(R"("probability": 0)"), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  // The conditions work together: a probability of 1 hits every packet that "every" lets through,
  // here the even ones, and no others.
  EXPECT_THAT(values(R"("probability": 1, "every": 2)"), ElementsAre(1, 0, 3, 0, 5, 0, 7, 0));
}

TEST(ScenarioFaultTest, OutOfRangeStuckAndSpikeMoveTheValue) {
  // A range of one value counts as a range of 1.
  for (const auto& packet :
       handOver(R"({"faults": [{"kind": "out-of-range", "point": "T1", "factor": 10}]})", 20)) {
    // The value lands ten spans outside the range on either side: 21.5 - 10 gives 11.5 and 21.5 +
    // 10 gives 31.5. The side may differ from packet to packet, so both are allowed.
    EXPECT_TRUE(t1(packet) == 11.5 || t1(packet) == 31.5) << t1(packet);
  }
  std::vector<std::int32_t> stuck;
  for (const auto& packet :
       handOver(R"({"faults": [{"kind": "stuck", "point": "L1", "from": 3, "packets": 2}]})", 6)) {
    stuck.push_back(l1(packet));
  }
  // Packets 3 and 4 repeat the value of packet 2, the last one before "from". The source is still
  // read meanwhile, so packet 5 carries 5 and not 3.
  EXPECT_THAT(stuck, ElementsAre(1, 2, 2, 2, 5, 6));
  std::vector<std::int32_t> spiked;
  for (const auto& packet :
       handOver(R"({"faults": [{"kind": "spike", "point": "L1", "factor": 100, "at": 2}]})", 3)) {
    spiked.push_back(l1(packet));
  }
  // The spike adds to the value already there: a factor of 100 times a span of 1, plus 2, gives
  // 102. The next packet is back to its own value.
  EXPECT_THAT(spiked, ElementsAre(1, 102, 3));
}

TEST(ScenarioFaultTest, AnUndecodablePacketOfTheSourceGoesOverAsItIs) {
  struct Garbage {
    PacketBytes operator()() { return bytes; }
    std::vector<unsigned char> bytes = std::vector<unsigned char>(12, 0x5A);
  };
  // The fault and the shape would both write to T1 in a packet that decodes. With no point to be
  // found in these twelve bytes, neither may change one of them.
  ScenarioSource source(Garbage{}, FaultInjector(read(R"({"faults": [{"kind": "value", "value": 0}],
          "shapes": [{"shape": "constant", "point": "T1"}]})"),
                                                 boiler()));
  const PacketBytes packet = source(0s).getPacket();
  EXPECT_EQ(std::vector<unsigned char>(packet.begin(), packet.end()),
            std::vector<unsigned char>(12, 0x5A));
}

TEST(ScenarioFaultTest, DuplicateHandsOverTheLastBytesAgainAsTheNextPacket) {
  const auto packets = handOver(R"({"faults": [{"kind": "duplicate", "at": 2}]})", 4);
  // The duplicate takes number 2 for itself and the source is not asked for it, so the source's
  // second packet goes over as the third. Fault numbers therefore count packets handed over, not
  // packets read.
  EXPECT_THAT(
      std::vector<std::int32_t>({l1(packets[0]), l1(packets[1]), l1(packets[2]), l1(packets[3])}),
      ElementsAre(1, 1, 2, 3));
  EXPECT_EQ(packets[0], packets[1]);
}

TEST(ScenarioFaultTest, EachMalformedFormIsThePacketBeforeBrokenAsItSaysAndTheDecoderRefusesIt) {
  // The first packet the source gives, with 1 in L1. Each broken packet is built from a copy of
  // it, since a malformed fault at 2 breaks the packet before.
  std::vector<unsigned char> before = testing::kBoilerFullPacket;
  storeInt32(before.data() + kL1At, 1);
  // Keeps the first size bytes and writes length into the leading field. The two may disagree on
  // purpose: 18 bytes that claim 37 are the "cut" form.
  const auto with = [&before](std::size_t size, std::int32_t length) {
    std::vector<unsigned char> bytes(before.begin(), before.begin() + static_cast<long>(size));
    setInt32(bytes, 0, length);
    return bytes;
  };
  // Puts '?' between "T1" and its closing zero, which makes a point named "T1?". The packet grows
  // from 37 to 38 bytes and its length field is raised to match, so the name is the only thing
  // wrong.
  std::vector<unsigned char> unknown(before.begin(), before.begin() + 21);
  unknown.push_back('?');
  unknown.insert(unknown.end(), before.begin() + 21, before.end());
  setInt32(unknown, 0, 38);
  // Eight bytes hold just the length and the channel count at offset 4, which is set to 0.
  std::vector<unsigned char> noChannel = with(8, 8);
  setInt32(noChannel, 4, 0);
  // Ends after the channel's name and its zero, 19 bytes in all, with the point count at offset 8
  // set to 0. The length agrees with the bytes, so only the empty channel is at fault.
  std::vector<unsigned char> emptyChannel = with(19, 19);
  setInt32(emptyChannel, 8, 0);
  struct Case {
    const char* form;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {"length-short", with(before.size(), 36)},
      {"length-long", with(before.size(), 38)},
      {"no-channel", noChannel},
      {"empty-channel", emptyChannel},
      {"unknown-point", unknown},
      {"cut", with(18, 37)},
  };
  const PacketDecoder decoder(boiler());
  std::set<std::string> reasons;  // the decoder's, one of its own for each form
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const auto packets = handOver(
        std::string(R"({"faults": [{"kind": "malformed", "at": 2, "form": ")") + c.form + "\"}]}",
        3);
    EXPECT_EQ(packets[1], c.bytes);
    try {
      decoder.decode(packets[1]);
      ADD_FAILURE() << "decoded";
    } catch (const DecodeError& refusal) {
      reasons.insert(refusal.what());
    }
    // The source's next packet follows.
    EXPECT_EQ(l1(packets[2]), 2);
  }
  // Two forms refused with the same words, or one that decodes, would leave fewer reasons than
  // cases.
  EXPECT_EQ(reasons.size(), std::size(cases)) << ::testing::PrintToString(reasons);
}

TEST(ScenarioFaultTest, StallAndJitterWaitBeforeThePacketAndASeedRepeatsTheDraws) {
  ScenarioSource stalled(
      CountingSource{},
      FaultInjector(read(R"({"faults": [{"kind": "stall", "at": 2, "seconds": 30}]})"), boiler()));
  EXPECT_FALSE(stalled(0s).isNotYet());
  // The stall starts when packet 2 is first asked for, at 1 s, so it is due at 31 s. At 30 s it is
  // still held back, and asking again does not restart the wait.
  const NextPacket wait = stalled(1s);
  ASSERT_TRUE(wait.isNotYet());
  EXPECT_EQ(wait.getWait(), 30s);
  EXPECT_TRUE(stalled(30s).isNotYet());
  EXPECT_FALSE(stalled(31s).isNotYet());
  EXPECT_FALSE(stalled(31s).isNotYet());  // packet 3 follows without a wait

  // Draws five waits for a seed. The clock moves on by exactly the wait that was given, after
  // which the packet must come; this shows that a wait is drawn once for a packet and not again on
  // the second call.
  const auto waits = [](int seed) {
    ScenarioSource source(
        CountingSource{},
        FaultInjector(read(R"({"seed": )" + std::to_string(seed) +
                           R"(, "faults": [{"kind": "jitter", "min": 1, "max": 2}]})"),
                      boiler()));
    std::vector<RunningTime> drawn;
    RunningTime now{};
    for (int i = 0; i < 5; ++i) {
      const NextPacket next = source(now);
      EXPECT_TRUE(next.isNotYet());
      EXPECT_GE(next.getWait(), 1s);
      EXPECT_LE(next.getWait(), 2s);
      drawn.push_back(next.getWait());
      now += next.getWait();
      EXPECT_FALSE(source(now).isNotYet());
    }
    return drawn;
  };
  // The same seed must give the same five waits, and another seed must give different ones.
  EXPECT_EQ(waits(7), waits(7));
  EXPECT_NE(waits(7), waits(8));
}

// A source whose packet k (from 1) is due at k seconds.
struct TimedSource {
  NextPacket operator()(RunningTime now) {
    // The next packet is number given + 1, so it is due at that many seconds. The wait is a fixed
    // 1 s, whatever time is really left.
    if (now < std::chrono::seconds(inner.given + 1)) return NextPacket::notYet(1s);
    return inner();
  }
  CountingSource inner;
};

TEST(ScenarioFaultTest, BurstCollectsItsPacketsThenHandsThemOverWithNoGap) {
  ScenarioSource source(
      TimedSource{},
      FaultInjector(read(R"({"faults": [{"kind": "burst", "at": 2, "packets": 3}]})"), boiler()));
  // What each call at the times given answers: the packet's L1 (its number), or 0 for not yet.
  std::vector<std::int32_t> answers;
  // Packet 1 goes over at 1 s. The burst then holds back packets 2, 3 and 4, due at 2, 3 and 4 s,
  // and answers not yet until it has all three. At 4 s they go over in three calls; the fourth
  // call finds packet 5 not due before 5 s.
  for (const RunningTime now : {1s, 1s, 2s, 3s, 4s, 4s, 4s, 4s, 5s}) {
    const NextPacket next = source(now);
    answers.push_back(next.isNotYet() ? 0 : loadInt32(next.getPacket().data() + kL1At));
  }
  EXPECT_THAT(answers, ElementsAre(1, 0, 0, 0, 2, 3, 4, 0, 5));
}

// T1 and L1 of the packet a scenario of shapes hands over at each of the times, in seconds.
std::vector<std::pair<double, std::int32_t>> shaped(const std::string& shapes,
                                                    const std::vector<double>& times) {
  // The shapes text is placed inside the array as it stands, so a caller can close the array in it
  // and add a "faults" array, as the test of a fault on a shaped value does. The fixed seed makes
  // random shapes repeat between calls.
  ScenarioSource source(
      CountingSource{},
      FaultInjector(read(R"({"seed": 4, "shapes": [)" + shapes + "]}"), boiler()));
  std::vector<std::pair<double, std::int32_t>> values;
  for (const double t : times) {
    const PacketBytes packet =
        source(std::chrono::duration_cast<RunningTime>(std::chrono::duration<double>(t)))
            .getPacket();
    values.emplace_back(loadDouble(packet.data() + kT1At), loadInt32(packet.data() + kL1At));
  }
  return values;
}

TEST(ScenarioShapeTest, EachShapeGivesItsValueAtTheRunsTime) {
  struct Case {
    const char* shape;
    double t;
    double t1;
  };
  // A constant without a value takes the middle of its bounds. A ramp with a period starts again,
  // so 12.5 s equals 2.5 s and gives 25, while a ramp with a rate stops at its maximum. A sine
  // starts in the middle and peaks after a quarter period, a square is high in its first half, and
  // a step has its new value at exactly "at".
  const Case cases[] = {
      {R"({"shape": "constant", "point": "T1", "value": 3.5})", 7, 3.5},
      {R"({"shape": "constant", "point": "T1", "min": 0, "max": 10})", 7, 5},
      {R"({"shape": "ramp", "point": "T1", "min": 0, "max": 100, "period": 10})", 0, 0},
      {R"({"shape": "ramp", "point": "T1", "min": 0, "max": 100, "period": 10})", 2.5, 25},
      {R"({"shape": "ramp", "point": "T1", "min": 0, "max": 100, "period": 10})", 12.5, 25},
      {R"({"shape": "ramp", "point": "T1", "min": 0, "max": 10, "rate": 2})", 3, 6},
      {R"({"shape": "ramp", "point": "T1", "min": 0, "max": 10, "rate": 2})", 100, 10},
      {R"({"shape": "sine", "point": "T1", "min": 0, "max": 10, "period": 4})", 0, 5},
      {R"({"shape": "sine", "point": "T1", "min": 0, "max": 10, "period": 4})", 1, 10},
      {R"({"shape": "sine", "point": "T1", "min": 0, "max": 10, "period": 4})", 3, 0},
      {R"({"shape": "square", "point": "T1", "min": 0, "max": 10, "period": 4})", 1, 10},
      {R"({"shape": "square", "point": "T1", "min": 0, "max": 10, "period": 4})", 3, 0},
      {R"({"shape": "step", "point": "T1", "min": 1, "max": 2, "at": 5})", 4.9, 1},
      {R"({"shape": "step", "point": "T1", "min": 1, "max": 2, "at": 5})", 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " at " + std::to_string(c.t));
    const auto values = shaped(c.shape, {c.t});
    // The sine and the conversion of the time are floating-point work, so the value is compared
    // with a small tolerance.
    EXPECT_NEAR(values[0].first, c.t1, 1e-9);
    EXPECT_EQ(values[0].second, 1);  // L1 keeps its draw
  }
  // An integer point takes the value truncated: 5 + 5 sin(pi/4) is 8.53.
  EXPECT_EQ(shaped(R"({"shape": "sine", "point": "L1", "min": 0, "max": 10, "period": 4})", {0.5})
                .front()
                .second,
            8);
  // Without its own bounds a shape stays in the point's range: the boiler's are one value each.
  EXPECT_EQ(shaped(R"({"shape": "sine", "channel": "Boiler", "period": 4})", {1.0}).front(),
            std::make_pair(21.5, 57));
}

TEST(ScenarioShapeTest, ARandomWalkStepsAtMostItsRateAndRepeatsForASeed) {
  const std::string walk =
      R"({"shape": "random-walk", "point": "T1", "min": 0, "max": 10, "rate": 1})";
  // Uneven gaps show that the limit on a step grows with the time passed: at a rate of 1, the
  // value may move 0.5 in the first gap and 2 between 1 s and 3 s.
  const std::vector<double> times = {0, 0.5, 1, 3, 3.25, 10, 11};
  const auto values = shaped(walk, times);
  // The walk starts in the middle of its bounds, like a constant without a value.
  EXPECT_EQ(values[0].first, 5.0);
  for (std::size_t i = 1; i < values.size(); ++i) {
    EXPECT_LE(std::abs(values[i].first - values[i - 1].first), times[i] - times[i - 1]);
    EXPECT_GE(values[i].first, 0.0);
    EXPECT_LE(values[i].first, 10.0);
  }
  // A walk that stood still would meet the limits above, so this proves that it moves.
  EXPECT_NE(values[1].first, values[0].first);
  EXPECT_EQ(shaped(walk, times), values);
}

TEST(ScenarioShapeTest, AFaultActsOnTheValueAShapeGave) {
  // The text closes the shapes array and opens the faults array, which shaped then closes.
  const auto values = shaped(R"({"shape": "constant", "point": "L1", "value": 40}],
      "faults": [{"kind": "spike", "point": "L1", "factor": 3, "at": 2})",
                             {1, 2, 3});
  EXPECT_EQ(values[0].second, 40);
  // Shapes are applied before faults: 40 from the shape plus 3 times L1's span, which counts as 1,
  // gives 43. In the other order the constant would wipe out the spike. The third packet is 40
  // again, so the spike does not build up.
  EXPECT_EQ(values[1].second, 43);
  EXPECT_EQ(values[2].second, 40);
}

TEST(ScenarioFaultTest, CountsEachFaultAndItsFirstPacket) {
  ScenarioSource source(CountingSource{}, FaultInjector(read(R"({"seed": 5, "faults": [
                            {"kind": "duplicate", "every": 4},
                            {"kind": "value", "point": "T1", "value": 0, "probability": 0.5},
                            {"kind": "spike", "at": 1000}]})"),
                                                        boiler()));
  std::vector<double> values;
  values.reserve(100);
  for (int i = 0; i < 100; ++i) values.push_back(loadDouble(source(0s).getPacket().data() + kT1At));
  // The counts stand in the order of the scenario's faults, with an entry also for a fault that
  // never acted.
  const auto& counts = source.getInjector()->getCounts();
  ASSERT_EQ(counts.size(), 3U);
  // Packets 4, 8 and so on up to 100 are duplicates, which makes 25. Duplicates are numbered too,
  // or the count would come out differently.
  EXPECT_EQ(counts[0].count, 25U);
  EXPECT_EQ(counts[0].firstPacket, 4U);
  // Wide bounds around half of the packets, so the test does not rest on the exact draws of the
  // seed.
  EXPECT_GT(counts[1].count, 25U);
  EXPECT_LT(counts[1].count, 75U);
  EXPECT_EQ(counts[2].count, 0U);
  // Packets count from 1, so a first packet of 0 can only mean that the fault never acted; packet
  // 1000 is not reached here.
  EXPECT_EQ(counts[2].firstPacket, 0U);
}

}  // namespace
}  // namespace velquor
