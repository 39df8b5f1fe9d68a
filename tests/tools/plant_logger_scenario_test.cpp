// Scenarios as a user meets them: plant-logger generate --scenario (identical bytes for one seed,
// other bytes for another, nothing changed by an empty scenario, the counts on standard error, a
// refusal before any capture is written), and VELQUOR_SCENARIO through the checking module with
// plant-logger as its host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
