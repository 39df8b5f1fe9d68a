// The built module as a logger sees it: loaded with dlopen, entry points resolved by their plain
// names. This program does not link the core library, so every call goes into the module.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "VelquorPlantEmulator.h"
#include "support/capture_stdout.h"
#include "support/loaded_module.h"
#include "support/waiting.h"

namespace {

using velquor::testing::CaptureStdout;
using velquor::testing::LoadedModule;
using velquor::testing::thrownBy;

// The two entry points must resolve by their unmangled names, while C++ functions from inside the
// module must not resolve at all.
TEST(ModulePreparationTest, ExportsOnlyThePlainEntryPointNames) {
  const LoadedModule module(VELQUOR_MODULE_PATH);
  ASSERT_TRUE(module.loaded()) << module.error();
  EXPECT_NE(module.find("SetVelquorPlantEmulator"), nullptr);
  EXPECT_NE(module.find("RunVelquorPlantEmulator"), nullptr);
  // velquor::libraryState() and velquor::Controller::prepare(), mangled.
  EXPECT_EQ(module.find("_ZN7velquor12libraryStateEv"), nullptr);
  // Both mangled strings have to follow their functions when a name, namespace or parameter list
  // changes, because a name that exists nowhere gives null as well.
  EXPECT_EQ(module.find("_ZN7velquor10Controller7prepareEv"), nullptr);
}

TEST(ModulePreparationTest, PreparesTheBundledExample) {
  const LoadedModule module(VELQUOR_MODULE_PATH);
  ASSERT_TRUE(module.loaded()) << module.error();
  // Capturing begins after the module is loaded, so the text compared holds only what the
  // preparation prints.
  CaptureStdout out;
  module.set(VELQUOR_EXAMPLE_CONFIG, 3);
  // The whole report is compared, spaces and line ends included. The configuration path is joined
  // in by literal concatenation, so the macro must expand to a string literal. Limits appear
  // without trailing zeros, as in "1.5 6".
  EXPECT_EQ(out.text(),
            "SetVelquorPlantEmulator started\n"
            "Controller created\n"
            "Opening file " VELQUOR_EXAMPLE_CONFIG
            "\n"
            "Opening file text got\n"
            "Starting to parse Json\n"
            "\n"
            "Plant parsing results:\n"
            "Channel Tank T-1:\n"
            "LI-701 Level Level  5 95\n"
            "VI-702 Contents Volume  0 25000\n"
            "TI-703 Batch Temperature  18 65\n"
            "XI-704 Viscosity Viscosity  0.8 450\n"
            "Channel Dosing:\n"
            "QI-801 Additive A Quantity  0 120\n"
            "QI-802 Additive B Quantity  0 80\n"
            "PI-803 Pump discharge Pressure  1.5 6\n"
            "AI-804 Mix conductivity Conductivity  500 4500\n"
            "\n"
            "Json OK\n");
}

// One refused preparation: its arguments, the exact exception text, and the output that shows how
// far it got. An empty printed means that it stopped right after the opening line.
struct RefusalCase {
  const char* file;
  std::int32_t plantNumber;
  const char* message;
  const char* printed;  // after "SetVelquorPlantEmulator started\n"
};

// The three rows stop at successive depths: 11 before a controller is created, the missing file
// once its opening has been announced, and 4 only after the file's text has been read and parsing
// has begun. Moving a check earlier or later therefore changes the expected output even when the
// message stays the same.
TEST(ModulePreparationTest, RefusalsArriveAsExceptionsWithTheFailureText) {
  const LoadedModule module(VELQUOR_MODULE_PATH);
  ASSERT_TRUE(module.loaded()) << module.error();
  const RefusalCase kCases[] = {
      {VELQUOR_EXAMPLE_CONFIG, 11, "Error: the plant number 11 is illegal\n", ""},
      {VELQUOR_EXAMPLE_CONFIG, 4, "Command line error: the plant number is illegal\n",
       "Controller created\nOpening file " VELQUOR_EXAMPLE_CONFIG
       "\nOpening file text got\nStarting to parse Json\n"},
      {"/nonexistent-velquor-folder/plants.json", 1,
       "Fatal error: unable to open configuration file VelquorPlants.txt\n"
       "This file must be in the same folder with the logger\n",
       "Controller created\nOpening file /nonexistent-velquor-folder/plants.json\n"},
  };
  // The module stays loaded across the rows, so each refusal also has to leave it able to take the
  // next call.
  for (const RefusalCase& row : kCases) {
    SCOPED_TRACE(row.message);
    // A new capture for each row keeps one row's output out of the next comparison.
    CaptureStdout out;
    // A call that throws nothing fails here too, since thrownBy then returns "<nothing thrown>",
    // which matches no row.
    EXPECT_EQ(thrownBy([&] { module.set(row.file, row.plantNumber); }), row.message);
    EXPECT_EQ(out.text(), std::string("SetVelquorPlantEmulator started\n") + row.printed);
  }
}

}  // namespace
