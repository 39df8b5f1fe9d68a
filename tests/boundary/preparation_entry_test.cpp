/*
 * Calls SetVelquorPlantEmulator and releaseAtProcessDetach in-process and judges them by the
 * exception text, the captured standard output and the library's own state. That state is one
 * object for the whole process, so the fixture clears it before and after a test. A temporary
 * configuration with two plants tells by channel name which plant the active controller holds.
 * Weak pointers show whether a replaced or released controller was freed, without keeping it alive
 * themselves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "VelquorPlantEmulator.h"
#include "boundary/library_state.h"
#include "support/capture_stdout.h"
#include "support/temp_file.h"
#include "support/waiting.h"

namespace velquor {
namespace {

using testing::CaptureStdout;
using testing::TempFile;

// A successful preparation gives "<nothing thrown>", so one string comparison covers both
// outcomes.
std::string thrownBySet(const std::string& file, std::int32_t plantNumber) {
  return testing::thrownBy([&] { SetVelquorPlantEmulator(file, plantNumber); });
}

// The channel names differ, so C1 or C2 identifies the plant that was prepared. With two plants,
// number 10 passes the entry point's check but not the file's own bound.
const char* const kTwoPlants = R"({"Plants": {"Number of plants": 2, "Descriptions": [
    {"Name": "First", "Channels": [{"Name": "C1", "Points": [{"Name": "p1", "Type": "Level"}]}]},
    {"Name": "Second", "Channels": [{"Name": "C2", "Points": [{"Name": "p2", "Type": "pH"}]}]}
]}})";

// Call it only after a successful preparation: a failed one can leave getPlant() null, and front()
// needs at least one channel.
std::string firstChannelName(const Controller* controller) {
  return controller->getPlant()->getChannels().front().name;
}

// Each case normally runs in a process of its own; the fixture also makes them independent when
// the program runs them all at once. The reset does not go through the release under test.
class PreparationEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  // The flag is a field separate from the pointer, so both are cleared; dropping the controller
  // alone would leave the state marked as prepared.
  static void reset() {
    LibraryState& state = libraryState();
    state.activeRun.reset();
    state.activeController = nullptr;
    state.activeControllerPrepared = false;
  }

  // A reference and not a copy, so it shows what the latest call did; being const, it leaves
  // changes to reset() and the calls under test.
  const LibraryState& state = libraryState();
  const TempFile twoPlants{kTwoPlants};
};

TEST_F(PreparationEntryTest, PreparesTheBundledExample) {
  CaptureStdout out;
  SetVelquorPlantEmulator(VELQUOR_EXAMPLE_CONFIG, 1);
  ASSERT_NE(state.activeController, nullptr);
  EXPECT_TRUE(state.activeControllerPrepared);
  const std::string text = out.text();
  // rfind with position 0 can match only at the start, which makes this a prefix test. The prefix
  // stops before the path, which depends on the build.
  EXPECT_EQ(text.rfind("SetVelquorPlantEmulator started\nController created\nOpening file ", 0), 0u)
      << text;
  EXPECT_NE(text.find("\nOpening file text got\nStarting to parse Json\n\nPlant parsing results:\n"
                      "Channel Boiler 1:\nTI-101 Water outlet Temperature  60 120.5\n"),
            std::string::npos)
      << text;
  // The expected ending is 10 characters long, hence the 10 in substr.
  EXPECT_EQ(text.substr(text.size() - 10), "\n\nJson OK\n");
}

TEST_F(PreparationEntryTest, IllegalPlantNumbersChangeNothing) {
  CaptureStdout out;
  // 0 and 11 lie just outside the accepted 1 to 10, and the last two are the limits of the 32-bit
  // type. The minimum is written as a subtraction because 2147483648 does not fit an int, and a
  // braced list of mixed types would not compile here.
  for (const std::int32_t number : {0, -1, 11, -2147483647 - 1, 2147483647}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(thrownBySet(VELQUOR_EXAMPLE_CONFIG, number),
              "Error: the plant number " + std::to_string(number) + " is illegal\n");
  }
  // One start line for each of the five numbers and no "Controller created": the refusal comes
  // after the first line and before a controller is made.
  EXPECT_EQ(out.text(),
            "SetVelquorPlantEmulator started\nSetVelquorPlantEmulator started\n"
            "SetVelquorPlantEmulator started\nSetVelquorPlantEmulator started\n"
            "SetVelquorPlantEmulator started\n");
  EXPECT_EQ(state.activeController, nullptr);
  EXPECT_FALSE(state.activeControllerPrepared);
}

// 1 and 10 pass the entry point's own check; the file's "Number of plants" bounds them later.
TEST_F(PreparationEntryTest, PlantNumbersOneAndTenReachThePreparation) {
  CaptureStdout out;
  EXPECT_EQ(thrownBySet(twoPlants.path(), 10), "Command line error: the plant number is illegal\n");
  EXPECT_EQ(out.text(), "SetVelquorPlantEmulator started\nController created\nOpening file " +
                            twoPlants.path() + "\nOpening file text got\nStarting to parse Json\n");
  // The same file with a legal number succeeds, so the failure before it does not block a later
  // preparation.
  EXPECT_EQ(thrownBySet(twoPlants.path(), 1), "<nothing thrown>");
  EXPECT_TRUE(state.activeControllerPrepared);
}

TEST_F(PreparationEntryTest, IllegalNumberAfterSuccessKeepsTheEarlierController) {
  CaptureStdout out;
  SetVelquorPlantEmulator(twoPlants.path(), 2);
  // A raw pointer, because a shared one would raise the use count that is expected to be 1 below.
  const Controller* const prepared = state.activeController.get();
  const std::string before = out.text();

  EXPECT_EQ(thrownBySet(twoPlants.path(), 0), "Error: the plant number 0 is illegal\n");
  EXPECT_EQ(out.text(), before + "SetVelquorPlantEmulator started\n");
  EXPECT_EQ(state.activeController.get(), prepared);
  EXPECT_EQ(state.activeController.use_count(), 1);  // the module's alone
  EXPECT_TRUE(state.activeControllerPrepared);
  EXPECT_EQ(firstChannelName(state.activeController.get()), "C2");
}

TEST_F(PreparationEntryTest, FailedPreparationLeavesTheNewControllerActiveButNotPrepared) {
  CaptureStdout out;
  SetVelquorPlantEmulator(twoPlants.path(), 1);
  // Held weakly: a shared pointer here would keep the earlier controller alive and expired() could
  // not become true.
  const std::weak_ptr<const Controller> earlier = state.activeController;
  const std::string before = out.text();

  const std::string missing = "/nonexistent-velquor-folder/plants.json";
  EXPECT_EQ(thrownBySet(missing, 2),
            "Fatal error: unable to open configuration file VelquorPlants.txt\n"
            "This file must be in the same folder with the logger\n");
  EXPECT_EQ(out.text(), before +
                            "SetVelquorPlantEmulator started\nController created\nOpening file " +
                            missing + "\n");
  ASSERT_NE(state.activeController, nullptr);
  EXPECT_FALSE(state.activeControllerPrepared);
  // The file could not be opened, so the new controller never got a plant, although it has already
  // replaced the earlier one.
  EXPECT_EQ(state.activeController->getPlant(), nullptr);
  // No worker used the replaced controller, so it is gone with its plant.
  EXPECT_TRUE(earlier.expired());

  // An illegal number now keeps the failed controller, still not prepared.
  const Controller* const failed = state.activeController.get();
  // The number is refused before a controller is made, so the pointer stays the same and the flag
  // stays false.
  EXPECT_EQ(thrownBySet(twoPlants.path(), 11), "Error: the plant number 11 is illegal\n");
  EXPECT_EQ(state.activeController.get(), failed);
  EXPECT_FALSE(state.activeControllerPrepared);
}

TEST_F(PreparationEntryTest, SecondSuccessReplacesTheFirstAndFreesItWhenNoWorkerUsesIt) {
  CaptureStdout out;
  SetVelquorPlantEmulator(twoPlants.path(), 1);
  const std::weak_ptr<const Controller> first = state.activeController;
  SetVelquorPlantEmulator(twoPlants.path(), 2);
  EXPECT_TRUE(first.expired());
  ASSERT_NE(state.activeController, nullptr);
  EXPECT_TRUE(state.activeControllerPrepared);
  EXPECT_EQ(firstChannelName(state.activeController.get()), "C2");
}

TEST_F(PreparationEntryTest, ReleaseWithoutControllersDoesNothing) {
  releaseAtProcessDetach();
  // The second call meets the state the first one left and must cope with it just as well.
  releaseAtProcessDetach();
  EXPECT_EQ(state.activeController, nullptr);
  EXPECT_FALSE(state.activeControllerPrepared);
}

TEST_F(PreparationEntryTest, ReleaseDestroysTheActiveControllerAndLeavesNoneActive) {
  std::weak_ptr<const Controller> active;
  {
    CaptureStdout out;
    SetVelquorPlantEmulator(twoPlants.path(), 1);
    SetVelquorPlantEmulator(twoPlants.path(), 2);
    active = state.activeController;
    // Without this the checks after the release could pass on a state that was never prepared.
    ASSERT_TRUE(state.activeControllerPrepared);
  }
  releaseAtProcessDetach();
  EXPECT_TRUE(active.expired());
  EXPECT_EQ(state.activeController, nullptr);
  EXPECT_FALSE(state.activeControllerPrepared);
}

}  // namespace
}  // namespace velquor
