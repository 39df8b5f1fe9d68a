// VELQUOR_SCENARIO through the replay module, loaded with dlopen as a logger loads it: the host
// receives the recorded packets with the scenario's faults, and a scenario the plant cannot take
// refuses the preparation in one line per fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "format/little_endian.h"
#include "support/capture_files.h"
#include "support/loaded_module.h"
#include "support/scoped_environment.h"
#include "support/test_host.h"
#include "support/waiting.h"
#include "velquor/capture.h"

namespace velquor {
namespace {

using testing::LoadedModule;
using testing::ScopedEnvironment;
using testing::TempFolder;
using testing::TestHost;
using Bytes = std::vector<unsigned char>;

// Packet i of a plant of one integer point: L1 carries i.
Bytes packet(std::int32_t i) {
  // The length 26 counts all the bytes, itself included. After it come one channel, one point,
  // "Boiler" and "L1" each with its closing zero, and four bytes at offset 22 for the value.
  Bytes bytes = {26,  0,   0,   0,   1,   0, 0,   0,   1, 0, 0, 0, 'B',
                 'o', 'i', 'l', 'e', 'r', 0, 'L', '1', 0, 0, 0, 0, 0};
  unsigned char value[4];
  storeInt32(value, i);
  // The value is the last field, so overwriting the final four bytes leaves the length true.
  std::copy(value, value + 4, bytes.end() - 4);
  return bytes;
}

// Each test gets its own folder with a finished capture of 20 packets: the writer is local to the
// constructor and is gone before the test body runs. The folder must stay declared before the two
// paths built from it.
class ScenarioModuleTest : public ::testing::Test {
 protected:
  ScenarioModuleTest() {
    PlantDescription plant("Sent");
    plant.addChannel("Boiler");
    plant.addPoint("L1", "Level", 0.0, 100.0);
    CaptureWriter writer(source, 1, plant);
    for (std::int32_t i = 1; i <= 20; ++i) {
      const Bytes bytes = packet(i);
      writer.write(1734000000000000000 + i * 1'000'000LL, bytes.data(), bytes.size());
    }
  }

  // The stream is a temporary, closed at the end of the statement, so the whole text is on disk
  // before the module reads it.
  void writeScenario(const std::string& text) { std::ofstream(scenario) << text; }

  const TempFolder folder;
  const std::string source = folder.path("source.vqc");
  const std::string scenario = folder.path("s.json");
  const ScopedEnvironment speed{"VELQUOR_SPEED", "max"};
  LoadedModule module{VELQUOR_REPLAY_MODULE_PATH};
};

TEST_F(ScenarioModuleTest, TheHostReceivesTheRecordedPacketsWithTheFaults) {
  ASSERT_TRUE(module.loaded()) << module.error();
  writeScenario(R"({"faults": [{"kind": "value", "point": "L1", "value": 99, "at": 2},
                               {"kind": "duplicate", "at": 4}]})");
  {
    // The variable ends with this block, before run, so the faults the host sees can only come
    // from what set read.
    const ScopedEnvironment faults("VELQUOR_SCENARIO", scenario.c_str());
    module.set(source, 1);
  }
  TestHost host;
  module.run(&host.block());
  host.startConsuming();
  ASSERT_TRUE(host.waitForPackets(6, std::chrono::milliseconds(20000)));
  EXPECT_TRUE(host.stopAndWait());
  const std::vector<Bytes> received = host.packets();
  // More than six packets may have arrived, so only the first six are compared. This check keeps
  // begin() + 6 inside the vector.
  ASSERT_GE(received.size(), 6U);
  // The duplicate is itself packet 4 and repeats packet 3; the recorded packet 4 then follows as
  // the fifth.
  EXPECT_EQ(
      std::vector<Bytes>(received.begin(), received.begin() + 6),
      (std::vector<Bytes>{packet(1), packet(99), packet(3), packet(3), packet(4), packet(5)}));
}

TEST_F(ScenarioModuleTest, AScenarioThePlantCannotTakeRefusesThePreparation) {
  ASSERT_TRUE(module.loaded()) << module.error();
  writeScenario(R"({"faults": [{"kind": "value", "point": "T1", "value": 1},
                               {"kind": "spike", "probability": 2}]})");
  const ScopedEnvironment faults("VELQUOR_SCENARIO", scenario.c_str());
  // The plant has only L1, so T1 is refused, and the bad probability is still reported after it.
  EXPECT_EQ(testing::thrownBy([&] { module.set(source, 1); }),
            "Error: VELQUOR_SCENARIO: " + scenario +
                ": /faults/0/point: 'T1' is no point of plant 'Sent'\n"
                "Error: VELQUOR_SCENARIO: " +
                scenario + ": /faults/1/probability: is 2: a probability lies between 0 and 1\n");
}

}  // namespace
}  // namespace velquor
