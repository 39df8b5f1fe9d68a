// The plant-number check that every module's preparation takes from boundary/entry_steps.h: each
// built module, loaded with dlopen, refuses a number outside 1..10 with exactly the text that
// checkPlantNumber throws, before anything but its first trace line. The check is compiled here
// from the header alone (it is inline); no core library is linked, so every module call goes into
// the module.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "boundary/entry_steps.h"
#include "support/capture_stdout.h"
#include "support/loaded_module.h"
#include "support/waiting.h"

namespace {

using velquor::testing::CaptureStdout;
using velquor::testing::LoadedModule;
using velquor::testing::thrownBy;

TEST(PlantNumberCheckTest, EveryModuleRefusesANumberOutsideOneToTenWithTheOneText) {
  const std::int32_t kOutside[] = {0, -1, 11, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max()};
  for (const char* path :
       {VELQUOR_MODULE_PATH, VELQUOR_REPLAY_MODULE_PATH, VELQUOR_CHECK_MODULE_PATH}) {
    SCOPED_TRACE(path);
    const LoadedModule module(path);
    ASSERT_TRUE(module.loaded()) << module.error();
    for (const std::int32_t number : kOutside) {
      SCOPED_TRACE(number);
      const std::string expected = thrownBy([&] { velquor::checkPlantNumber(number); });
      EXPECT_EQ(expected, "Error: the plant number " + std::to_string(number) + " is illegal\n");
      CaptureStdout out;
      EXPECT_EQ(thrownBy([&] { module.set(VELQUOR_EXAMPLE_CONFIG, number); }), expected);
      EXPECT_EQ(out.text(), "SetVelquorPlantEmulator started\n");
    }
  }
}

}  // namespace
