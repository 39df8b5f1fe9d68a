// HostSession over the built module, loaded with dlopen as a logger loads it: finding the
// module, and the failures that reach the caller before anything runs.
#include "velquor/host_session.h"

#include <gtest/gtest.h>

#include <string>

#include "support/waiting.h"

namespace velquor {
namespace {

using testing::thrownBy;

TEST(HostSessionTest, FindsTheModuleBesideItselfWithoutAPath) {
  const HostSession session;
  EXPECT_EQ(session.getLibraryPath(), VELQUOR_MODULE_PATH);
}

TEST(HostSessionTest, ReportsAModuleThatCannotBeUsed) {
  const std::string missing = "/nonexistent/libVelquorPlantEmulator.so";
  EXPECT_EQ(thrownBy([&] { HostSession session(missing); }),
            "cannot load the plant emulator module " + missing + ": " + missing +
                ": cannot open shared object file: No such file or directory");
  // A library that loads but is no emulator module.
  EXPECT_EQ(thrownBy([] { HostSession session(VELQUOR_HOST_LIBRARY_PATH); }),
            std::string("the module ") + VELQUOR_HOST_LIBRARY_PATH +
                " does not export SetVelquorPlantEmulator");
}

TEST(HostSessionTest, PassesTheModuleExceptionsThroughWithTheirExactText) {
  HostSession session(VELQUOR_MODULE_PATH);
  EXPECT_EQ(thrownBy([&] { session.prepare(VELQUOR_EXAMPLE_CONFIG, 0); }),
            "Error: the plant number 0 is illegal\n");
  EXPECT_EQ(thrownBy([&] { session.prepare(VELQUOR_EXAMPLE_CONFIG, 4); }),
            "Command line error: the plant number is illegal\n");
  EXPECT_EQ(thrownBy([&] { session.prepare("/nonexistent/plants.json", 1); }),
            "Fatal error: unable to open configuration file VelquorPlants.txt\n"
            "This file must be in the same folder with the logger\n");
  // The failed preparation is the active one, so nothing may run.
  EXPECT_EQ(thrownBy([&] { session.start([](const HostSession::Packet&) {}); }),
            "Emulator not prepared");
  EXPECT_FALSE(session.isRunning());
  EXPECT_TRUE(session.waitForEnd(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace velquor
