#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "VelquorPlantEmulator.h"
#include "boundary/library_state.h"
#include "support/capture_stdout.h"

namespace velquor {
namespace {

using testing::CaptureStdout;

std::string thrownBySet(const std::string& file, std::int32_t plantNumber) {
  try {
    SetVelquorPlantEmulator(file, plantNumber);
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "<nothing thrown>";
}

TEST(PreparationEntryTest, PreparesTheBundledExample) {
  CaptureStdout out;
  SetVelquorPlantEmulator(VELQUOR_EXAMPLE_CONFIG, 1);
  const LibraryState& state = libraryState();
  ASSERT_NE(state.activeController, nullptr);
  EXPECT_TRUE(state.activeControllerPrepared);
  const std::string text = out.text();
  EXPECT_EQ(text.rfind("SetVelquorPlantEmulator started\nController created\nOpening file ", 0), 0u)
      << text;
  EXPECT_NE(text.find("\nOpening file text got\nStarting to parse Json\n\nPlant parsing results:\n"
                      "Channel Boiler 1:\nTI-101 Water outlet Temperature  60 120.5\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.size() - 10), "\n\nJson OK\n");
}

TEST(PreparationEntryTest, IllegalPlantNumbersChangeNothing) {
  CaptureStdout out;
  for (const std::int32_t number : {0, -1, 11, -2147483647 - 1}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(thrownBySet(VELQUOR_EXAMPLE_CONFIG, number),
              "Error: the plant number " + std::to_string(number) + " is illegal\n");
  }
  EXPECT_EQ(out.text(),
            "SetVelquorPlantEmulator started\nSetVelquorPlantEmulator started\n"
            "SetVelquorPlantEmulator started\nSetVelquorPlantEmulator started\n");
  EXPECT_EQ(libraryState().activeController, nullptr);
}

}  // namespace
}  // namespace velquor
