// Scenarios as a user meets them: plant-logger generate --scenario (identical bytes for one seed,
// other bytes for another, nothing changed by an empty scenario, the counts on standard error, a
// refusal before any capture is written), and VELQUOR_SCENARIO through the checking module with
// plant-logger as its host; plant-logger and verify meeting every fault kind, replayed and live.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "program.h"
#include "support/capture_files.h"
#include "support/scoped_environment.h"
#include "velquor/packet_decoder.h"

namespace velquor::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;

constexpr milliseconds kDeadline{60000};

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class GenerateScenarioTest : public ::testing::Test {
 protected:
  // Runs generate of count packets from one start into name, with the scenario text when given.
  Finished generate(const std::string& name, std::uint64_t count, const char* scenario) {
    std::vector<std::string> arguments = {
        VELQUOR_PLANT_LOGGER,  "generate", "--quiet",       "--count",
        std::to_string(count), "--start",  "1734000000.25", "--record",
        folder.path(name)};
    if (scenario != nullptr) {
      writeText(folder.path(name + ".json"), scenario);
      arguments.insert(arguments.end(), {"--scenario", folder.path(name + ".json")});
    }
    return runProgram(arguments, kDeadline);
  }

  TempFolder folder;
};

constexpr const char* kScenario = R"({"seed": 7, "faults": [
    {"kind": "burst", "at": 10, "packets": 5},
    {"kind": "stall", "at": 20, "seconds": 30},
    {"kind": "value", "channel": "Boiler 1", "value": 0, "probability": 0.5},
    {"kind": "duplicate", "at": 40},
    {"kind": "malformed", "form": "cut", "at": 50}]})";

TEST_F(GenerateScenarioTest, OneSeedGivesOneCaptureAndAnotherSeedAnother) {
  const Finished first = generate("a", 200, kScenario);
  ASSERT_TRUE(first.ending.has_value() && first.ending->exited && first.ending->exitCode == 0)
      << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_THAT(first.err, HasSubstr("plant-logger: fault 3 (duplicate, /faults/3): 1 packet, the "
                                   "first 40\n"));
  EXPECT_THAT(first.err, HasSubstr("plant-logger: fault 1 (stall, /faults/1): 1 packet, the "
                                   "first 20\n"));
  ASSERT_EQ(generate("b", 200, kScenario).ending->exitCode, 0);
  EXPECT_EQ(contentsOf(folder.path("a")), contentsOf(folder.path("b")));

  std::string reseeded = kScenario;
  reseeded.replace(reseeded.find('7'), 1, "8");
  ASSERT_EQ(generate("c", 200, reseeded.c_str()).ending->exitCode, 0);
  EXPECT_NE(contentsOf(folder.path("a")), contentsOf(folder.path("c")));

  // What the faults say, in the capture: packet 40 repeats 39, 50 is cut, 20 comes 30 s late,
  // 10 to 14 arrive together.
  const ReadCapture capture = readCapture(folder.path("a"));
  ASSERT_EQ(capture.records.size(), 200U);
  const auto& r = capture.records;
  EXPECT_EQ(r[39].bytes, r[38].bytes);
  EXPECT_EQ(r[49].bytes, std::vector<unsigned char>(
                             r[48].bytes.begin(),
                             r[48].bytes.begin() + static_cast<long>(r[48].bytes.size() / 2)));
  EXPECT_GE(r[19].receivedAt - r[18].receivedAt, 30'000'000'000);
  for (std::size_t i = 10; i < 14; ++i) EXPECT_EQ(r[i].receivedAt, r[9].receivedAt);
}

TEST_F(GenerateScenarioTest, AScenarioOfNoFaultsChangesNoByte) {
  ASSERT_EQ(generate("plain", 300, nullptr).ending->exitCode, 0);
  const Finished none = generate("none", 300, R"({"seed": 3, "faults": [], "shapes": []})");
  ASSERT_EQ(none.ending->exitCode, 0) << none.err;
  EXPECT_EQ(contentsOf(folder.path("plain")), contentsOf(folder.path("none")));
}

TEST_F(GenerateScenarioTest, ARefusedScenarioWritesNoCapture) {
  const Finished refused = generate("refused", 10,
                                    R"({"faults": [{"kind": "value", "point": "XX", "value": 1},
                                                   {"kind": "stall", "seconds": -1}]})");
  ASSERT_TRUE(refused.ending.has_value() && refused.ending->exited);
  EXPECT_EQ(refused.ending->exitCode, 1);
  EXPECT_EQ(refused.err, "plant-logger: " + folder.path("refused.json") +
                             ": /faults/0/point: 'XX' is no point of plant 'Boiler house'\n"
                             "plant-logger: " +
                             folder.path("refused.json") +
                             ": /faults/1/seconds: is negative: a duration is 0 or more\n");
  EXPECT_THAT(folder.names(), ::testing::ElementsAre("refused.json"));
}

// all-channels hands over a packet of every channel and point as its number, built out of turn
// by the plant's own generation and encoder; the emulator's schedule goes on as it would have.
TEST_F(GenerateScenarioTest, AllChannelsHandsOverAFullPacketOutOfTurn) {
  const Finished with =
      generate("with.vqc", 8, R"({"faults": [{"kind": "all-channels", "at": 6}]})");
  ASSERT_TRUE(with.ending.has_value() && with.ending->exitCode == 0) << with.err;
  const Finished without = generate("without.vqc", 8, R"({"faults": []})");
  ASSERT_TRUE(without.ending.has_value() && without.ending->exitCode == 0) << without.err;
  const ReadCapture full = readCapture(folder.path("with.vqc"));
  const ReadCapture plain = readCapture(folder.path("without.vqc"));
  ASSERT_EQ(full.records.size(), 8U);
  ASSERT_EQ(plain.records.size(), 8U);
  // The first builds ask for every channel: packet 1 is full, as the injected packet is.
  const std::vector<unsigned char>& injected = full.records[5].bytes;
  EXPECT_EQ(injected.size(), plain.records[0].bytes.size());
  ASSERT_GE(injected.size(), 8U);
  EXPECT_TRUE(std::equal(injected.begin(), injected.begin() + 8, plain.records[0].bytes.begin()));
  EXPECT_NE(plain.records[5].bytes.size(), injected.size());
  // Packet 6 on is the run without's 6 on, one number later.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(full.records[i].bytes, plain.records[i].bytes);
  EXPECT_EQ(full.records[6].bytes, plain.records[5].bytes);
  EXPECT_EQ(full.records[7].bytes, plain.records[6].bytes);
  EXPECT_THAT(with.err, HasSubstr("(all-channels, /faults/0): 1 packet, the first 6"));
}

// Every fault kind, generated into a capture, replayed as a logger's records and verified
// against the capture: each malformed packet is one line with its number and the decoder's
// reason and the replay goes on to the last packet; a stall is named as one; NaN and the
// infinities reach the records as plant-logger spells them; verify finds no fault, the
// malformed packet counted as sent undecodable.
TEST_F(GenerateScenarioTest, PlantLoggerMeetsEveryFaultKindAndVerifyAgrees) {
  struct Case {
    const char* fault;
    const char* line;    // on the replay's standard error
    const char* record;  // in its records
    bool undecodable;
  };
  const Case cases[] = {
      // The burst's packets come with no gap after the silence their gaps made.
      {R"({"kind": "burst", "at": 3, "packets": 3})", "plant-logger: packet 3 came 4", nullptr,
       false},
      {R"({"kind": "stall", "at": 3, "seconds": 30})", "plant-logger: packet 3 came 3", nullptr,
       false},
      {R"({"kind": "jitter", "from": 2, "min": 0.01, "max": 0.02})", nullptr, nullptr, false},
      {R"({"kind": "value", "point": "TI-101 Water outlet", "value": "nan"})", nullptr,
       R"("name":"TI-101 Water outlet","type":"Temperature","value":"nan")", false},
      {R"({"kind": "value", "point": "TI-101 Water outlet", "value": "inf"})", nullptr,
       R"("value":"inf")", false},
      {R"({"kind": "value", "point": "TI-101 Water outlet", "value": "-inf"})", nullptr,
       R"("value":"-inf")", false},
      {R"({"kind": "out-of-range", "channel": "Boiler 1", "factor": 10})", nullptr, nullptr, false},
      {R"({"kind": "stuck", "point": "LI-103 Drum level", "from": 2, "packets": 4})", nullptr,
       nullptr, false},
      {R"({"kind": "spike", "point": "PI-102 Steam drum", "factor": 5, "at": 3})", nullptr, nullptr,
       false},
      {R"({"kind": "duplicate", "at": 3})", nullptr, nullptr, false},
      {R"({"kind": "all-channels", "at": 3})", nullptr, nullptr, false},
      {R"({"kind": "malformed", "form": "length-short", "at": 3})", "plant-logger: packet 3 (", "",
       true},
      {R"({"kind": "malformed", "form": "length-long", "at": 3})", "plant-logger: packet 3 (", "",
       true},
      {R"({"kind": "malformed", "form": "no-channel", "at": 3})",
       "plant-logger: packet 3 (8 bytes) cannot be decoded: channel count is 0", nullptr, true},
      {R"({"kind": "malformed", "form": "empty-channel", "at": 3})",
       "cannot be decoded: channel record at offset 8: point count is 0", nullptr, true},
      {R"({"kind": "malformed", "form": "unknown-point", "at": 3})", "of the description", "",
       true},
      {R"({"kind": "malformed", "form": "cut", "at": 3})", "plant-logger: packet 3 (", nullptr,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string scenario = std::string(R"({"seed": 5, "faults": [)") + c.fault + "]}";
    const Finished made = generate("sent.vqc", 8, scenario.c_str());
    ASSERT_TRUE(made.ending.has_value() && made.ending->exitCode == 0) << made.err;
    const Finished replay = runProgram(
        {VELQUOR_PLANT_LOGGER, "replay", folder.path("sent.vqc"), "--format", "jsonl"}, kDeadline);
    ASSERT_TRUE(replay.ending.has_value());
    // An undecodable packet fails the replay's status once every packet has been shown.
    EXPECT_EQ(replay.ending->exitCode, c.undecodable ? 1 : 0) << replay.err;
    EXPECT_THAT(replay.err, HasSubstr("Summary: 8 packets"));
    const std::size_t records =
        static_cast<std::size_t>(std::count(replay.out.begin(), replay.out.end(), '\n'));
    EXPECT_EQ(records, c.undecodable ? 7U : 8U);
    // A fault that breaks no promise of the plant's gets no line of its own.
    EXPECT_EQ(
        replay.err.find(c.line != nullptr ? c.line : "plant-logger: packet") != std::string::npos,
        c.line != nullptr);
    EXPECT_EQ(replay.err.find("cannot be decoded: ") != std::string::npos, c.undecodable);
    EXPECT_THAT(replay.out, HasSubstr(c.record != nullptr ? c.record : "{\"time\""));
    writeText(folder.path("recorded.jsonl"), replay.out);
    const Finished verified = runProgram(
        {VELQUOR_PLANT_LOGGER, "verify", folder.path("sent.vqc"), folder.path("recorded.jsonl")},
        kDeadline);
    ASSERT_TRUE(verified.ending.has_value());
    EXPECT_EQ(verified.ending->exitCode, 0) << verified.err;
    EXPECT_THAT(
        verified.err,
        HasSubstr(c.undecodable ? "8 packets sent (1 undecodable, expected in no recording), 7 "
                                  "recorded; no fault"
                                : "8 packets sent, 8 recorded; no fault"));
  }
}

// A live run over the checking module at max with every fault kind at once: plant-logger names
// each malformed packet with its number and the decoder's reason and takes the packets after it,
// names the stall (the module waits it out even at max) and records -inf; verify agrees with
// the module's capture.
TEST(CheckModuleScenarioTest, ALiveRunMeetsEveryFaultKind) {
  TempFolder folder;
  writeText(folder.path("s.json"), R"({"seed": 3, "faults": [
      {"kind": "burst", "at": 2, "packets": 3},
      {"kind": "stall", "at": 6, "seconds": 3.5},
      {"kind": "jitter", "from": 8, "until": 9, "min": 0.1, "max": 0.2},
      {"kind": "value", "point": "TI-101 Water outlet", "value": "-inf", "at": 1},
      {"kind": "out-of-range", "channel": "Boiler 1", "factor": 10, "at": 2},
      {"kind": "stuck", "point": "LI-103 Drum level", "from": 3, "packets": 3},
      {"kind": "spike", "point": "PI-102 Steam drum", "factor": 5, "at": 4},
      {"kind": "duplicate", "at": 10},
      {"kind": "all-channels", "at": 17},
      {"kind": "malformed", "form": "length-long", "at": 11},
      {"kind": "malformed", "form": "no-channel", "at": 12},
      {"kind": "malformed", "form": "empty-channel", "at": 13},
      {"kind": "malformed", "form": "unknown-point", "at": 14},
      {"kind": "malformed", "form": "cut", "at": 15},
      {"kind": "malformed", "form": "length-short", "at": 16}]})");
  const ScopedEnvironment speed("VELQUOR_SPEED", "max");
  const ScopedEnvironment capture("VELQUOR_CAPTURE", folder.path("sent.cap").c_str());
  const ScopedEnvironment scenario("VELQUOR_SCENARIO", folder.path("s.json").c_str());
  const Finished run = runProgram({VELQUOR_PLANT_LOGGER, "--library", VELQUOR_CHECK_MODULE_PATH,
                                   "--count", "18", "--format", "jsonl", "--quiet"},
                                  kDeadline);
  ASSERT_TRUE(run.ending.has_value()) << run.err;
  EXPECT_EQ(run.ending->exitCode, 1) << run.err;  // packets that do not decode fail the run
  EXPECT_THAT(run.err, HasSubstr("plant-logger: packet 6 came 3."));
  for (int packet = 11; packet <= 16; ++packet) {
    EXPECT_THAT(run.err, HasSubstr("plant-logger: packet " + std::to_string(packet) + " ("));
  }
  // One line per malformed packet, no more.
  std::size_t reasons = 0;
  for (std::size_t at = run.err.find("cannot be decoded: "); at != std::string::npos;
       at = run.err.find("cannot be decoded: ", at + 1)) {
    ++reasons;
  }
  EXPECT_EQ(reasons, 6U) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Summary: 18 packets"));
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 12);
  EXPECT_THAT(run.out,
              HasSubstr(R"("name":"TI-101 Water outlet","type":"Temperature","value":"-inf")"));
  writeText(folder.path("recorded.jsonl"), run.out);
  const Finished verified = runProgram(
      {VELQUOR_PLANT_LOGGER, "verify", folder.path("sent.cap"), folder.path("recorded.jsonl")},
      kDeadline);
  ASSERT_TRUE(verified.ending.has_value());
  EXPECT_EQ(verified.ending->exitCode, 0) << verified.err;
  EXPECT_THAT(verified.err, HasSubstr("18 packets sent (6 undecodable, expected in no "
                                      "recording), 12 recorded; no fault"));
}

TEST(CheckModuleScenarioTest, HandsOverTheFaultsAndRefusesABadScenarioAtPreparation) {
  TempFolder folder;
  writeText(folder.path("s.json"), R"({"faults": [{"kind": "duplicate", "at": 2},
      {"kind": "malformed", "form": "no-channel", "at": 3}]})");
  const ScopedEnvironment speed("VELQUOR_SPEED", "max");
  const ScopedEnvironment capture("VELQUOR_CAPTURE", folder.path("sent.cap").c_str());
  const ScopedEnvironment report("VELQUOR_CHECK_REPORT", folder.path("report.json").c_str());
  {
    const ScopedEnvironment scenario("VELQUOR_SCENARIO", folder.path("s.json").c_str());
    const Finished run = runProgram({VELQUOR_PLANT_LOGGER, "--library", VELQUOR_CHECK_MODULE_PATH,
                                     "--count", "5", "--format", "hex", "--quiet"},
                                    kDeadline);
    ASSERT_TRUE(run.ending.has_value()) << run.err;
    EXPECT_THAT(run.err, HasSubstr("packet 3 (8 bytes) cannot be decoded"));
  }
  // The capture holds exactly what was handed over, the faults included.
  const ReadCapture sent = readCapture(folder.path("sent.cap"));
  ASSERT_GE(sent.records.size(), 4U);
  EXPECT_EQ(sent.records[1].bytes, sent.records[0].bytes);
  EXPECT_EQ(sent.records[2].bytes, std::vector<unsigned char>({8, 0, 0, 0, 0, 0, 0, 0}));
  // The report says what was injected.
  EXPECT_THAT(contentsOf(folder.path("report.json")),
              HasSubstr(",\n  \"scenario\": {\"seed\": 0, \"faults\": [{\"kind\": \"duplicate\", "
                        "\"count\": 1, \"first_packet\": 2}, {\"kind\": \"malformed\", \"count\": "
                        "1, \"first_packet\": 3}]}\n}\n"));

  writeText(folder.path("bad.json"), R"({"faults": [{"kind": "stuck", "channel": "Kiln"}]})");
  const ScopedEnvironment scenario("VELQUOR_SCENARIO", folder.path("bad.json").c_str());
  const Finished refused = runProgram(
      {VELQUOR_PLANT_LOGGER, "--library", VELQUOR_CHECK_MODULE_PATH, "--count", "1", "--quiet"},
      kDeadline);
  ASSERT_TRUE(refused.ending.has_value());
  EXPECT_NE(refused.ending->exitCode, 0);
  EXPECT_THAT(refused.err, HasSubstr("Error: VELQUOR_SCENARIO: " + folder.path("bad.json") +
                                     ": /faults/0/channel: 'Kiln' is no channel of plant"));
}

}  // namespace
}  // namespace velquor::testing
