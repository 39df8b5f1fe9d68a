// plant-logger as a user runs it, for everything that ends before the emulator would send a
// packet: help, refusals and --check.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "program.h"
#include "support/temp_file.h"

namespace velquor::testing {
namespace {

constexpr std::chrono::milliseconds kDeadline{20000};

Finished runLogger(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{VELQUOR_PLANT_LOGGER};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram(command, kDeadline);
}

TEST(PlantLoggerTest, HelpDescribesEveryOptionAndTheKeys) {
  const Finished run = runLogger({"--help"});
  ASSERT_TRUE(run.ending.has_value());
  EXPECT_EQ(run.ending->exitCode, 0);
  EXPECT_EQ(run.out.find("Usage: plant-logger [OPTIONS] [CONFIG]"), run.out.find("Usage:"));
  for (const char* text :
       {"--plant N", "--count N", "--duration SECONDS", "--format FORMAT", "{table,jsonl,csv}",
        "--output FILE", "--library PATH", "--check", "time,packet,channel,point,type,value",
        "keys p and r", "the key q", "Ctrl-C or SIGTERM", "summary"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
}

struct Refusal {
  const char* what;
  std::vector<std::string> arguments;
  int exitCode;
  const char* err;
  const char* out;  // null: not checked
};

TEST(PlantLoggerTest, RefusesWithTheRightMessageAndExitCode) {
  const Refusal cases[] = {
      {"a plant number outside 1 to 10",
       {"--plant", "11"},
       1,
       "Error: the plant number 11 is illegal\n",
       "SetVelquorPlantEmulator started\n"},
      {"a plant number beyond the file's plants",
       {VELQUOR_EXAMPLE_CONFIG, "--plant", "4"},
       1,
       "Command line error: the plant number is illegal\n",
       nullptr},
      {"a missing configuration file",
       {"/nonexistent/VelquorPlants.txt"},
       1,
       "Fatal error: unable to open configuration file VelquorPlants.txt\n"
       "This file must be in the same folder with the logger\n",
       "SetVelquorPlantEmulator started\nController created\n"
       "Opening file /nonexistent/VelquorPlants.txt\n"},
      {"an unknown option",
       {"--bogus"},
       2,
       "The following argument was not expected: --bogus\nRun with --help for more information.\n",
       ""},
      {"an unknown format",
       {"--format", "xml"},
       2,
       "--format: xml not in {table,jsonl,csv}\nRun with --help for more information.\n",
       ""},
      {"a count of 0",
       {"--count", "0"},
       2,
       "--count: must be 1 or more\nRun with --help for more information.\n",
       ""},
      {"a duration of 0",
       {"--duration", "0"},
       2,
       "--duration: must be above 0\nRun with --help for more information.\n",
       ""},
      {"a plant number that is no number",
       {"--plant", "one"},
       2,
       "Could not convert: --plant = one\nRun with --help for more information.\n",
       ""},
      {"--check with run options",
       {"--check", "--count", "3"},
       2,
       "--count excludes --check\nRun with --help for more information.\n",
       ""},
      {"a module that cannot be loaded",
       {"--library", "/nonexistent/module.so"},
       1,
       "plant-logger: cannot load the plant emulator module /nonexistent/module.so: "
       "/nonexistent/module.so: cannot open shared object file: No such file or directory\n",
       ""},
      {"an output file that cannot be made",
       {"--output", "/nonexistent/records.csv"},
       1,
       "plant-logger: cannot open the output file /nonexistent/records.csv\n",
       ""},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    const Finished run = runLogger(c.arguments);
    ASSERT_TRUE(run.ending.has_value());
    EXPECT_TRUE(run.ending->exited);
    EXPECT_EQ(run.ending->exitCode, c.exitCode);
    EXPECT_EQ(run.err, c.err);
    if (c.out != nullptr) {
      EXPECT_EQ(run.out, c.out);
    }
  }
}

TEST(PlantLoggerTest, ChecksEveryPlantOfTheBundledExample) {
  const Finished run = runLogger({"--check"});
  ASSERT_TRUE(run.ending.has_value());
  EXPECT_EQ(run.ending->exitCode, 0);
  const std::string verdicts = std::string("\nCheck of ") + VELQUOR_LOGGER_DIR +
                               "/VelquorPlants.txt:\n"
                               "Plant 1 \"Boiler house\": OK, 6 channels, 21 points\n"
                               "Plant 2 \"Water treatment line\": OK, 3 channels, 10 points\n"
                               "Plant 3 \"Mixing tank\": OK, 2 channels, 8 points\n";
  ASSERT_GE(run.out.size(), verdicts.size());
  EXPECT_EQ(run.out.substr(run.out.size() - verdicts.size()), verdicts);
  // The module's own lines come first, as it prints them: three preparations.
  EXPECT_EQ(countOf(run.out, "SetVelquorPlantEmulator started\n"), 3u);
  EXPECT_EQ(countOf(run.out, "Json OK\n"), 3u);
  EXPECT_EQ(run.err, "");
}

TEST(PlantLoggerTest, CheckGivesTheModuleFailuresAndWarnsAboutUnknownTypes) {
  const TempFile configuration(R"({"Plants": {"Number of plants": 3, "Descriptions": [
      {"Name": "Good", "Channels": [{"Name": "C", "Points": [
        {"Name": "t", "Type": "Temperature", "Min": 1, "Max": 2},
        {"Name": "m", "Type": "Mystery", "Min": 1, "Max": 2},
        {"Name": "f", "Type": "Flow Speed", "Min": 1, "Max": 2}]}]},
      {"Name": "Empty", "Channels": []}
  ]}})");
  const Finished run = runLogger({"--check", configuration.path()});
  ASSERT_TRUE(run.ending.has_value());
  EXPECT_EQ(run.ending->exitCode, 1);
  const std::string verdicts =
      "\nCheck of " + configuration.path() +
      ":\n"
      "Plant 1 \"Good\": OK, 1 channel, 3 points\n"
      "Plant 2: Fatal error: parsing of Empty failed\n"
      "Plant 3: Fatal error: configuration file VelquorPlants.txt describes 2 plants, fewer than "
      "the plant number 3\n";
  ASSERT_GE(run.out.size(), verdicts.size());
  EXPECT_EQ(run.out.substr(run.out.size() - verdicts.size()), verdicts);
  EXPECT_EQ(run.err,
            "plant-logger: warning: plant 1, channel \"C\", point \"m\": type \"Mystery\" is not "
            "one of the eleven types; it is emulated as a real (8-byte double)\n"
            "plant-logger: warning: plant 1, channel \"C\", point \"f\": type \"Flow Speed\" is "
            "not one of the eleven types; it is emulated as a real (8-byte double)\n");
}

TEST(PlantLoggerTest, CheckOfAFileThatCannotBeReadGivesTheModuleText) {
  for (const char* contents : {"not json", ""}) {
    SCOPED_TRACE(contents);
    const TempFile configuration(contents);
    const Finished run = runLogger({"--check", configuration.path()});
    ASSERT_TRUE(run.ending.has_value());
    EXPECT_EQ(run.ending->exitCode, 1);
    const std::string verdict =
        "Plant 1: Fatal error: parsing of configuration file VelquorPlants.txt failed\n";
    ASSERT_GE(run.out.size(), verdict.size());
    EXPECT_EQ(run.out.substr(run.out.size() - verdict.size()), verdict);
  }
  const Finished missing = runLogger({"--check", "/nonexistent/VelquorPlants.txt"});
  ASSERT_TRUE(missing.ending.has_value());
  EXPECT_EQ(missing.ending->exitCode, 1);
  EXPECT_NE(missing.out.find("Plant 1: Fatal error: unable to open configuration file "
                             "VelquorPlants.txt\nThis file must be in the same folder with the "
                             "logger\n"),
            std::string::npos)
      << missing.out;
}

}  // namespace
}  // namespace velquor::testing
