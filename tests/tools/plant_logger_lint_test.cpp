// plant-logger --list and the warnings of --check, run as a user runs them, over small
// configuration files written here.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "program.h"
#include "support/temp_file.h"

namespace velquor::testing {
namespace {

using std::chrono::milliseconds;

// The limit for one run of the program, given to runProgram; the runs here are short and should
// end long before it.
constexpr milliseconds kDeadline{10000};

// Puts the program's path in front of the arguments. The ending in the result is optional, so
// tests assert that it is there before they read the exit code.
Finished runLogger(std::vector<std::string> arguments) {
  std::vector<std::string> command{VELQUOR_PLANT_LOGGER};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram(command, kDeadline);
}

TEST(PlantLoggerListTest, ShowsTheRangesAsTheModuleDrawsFromThem) {
  // In this raw string \t is JSON's escape, so the channel name holds a real tab. Plant 1 is there
  // only to show that --plant 2 leaves it out.
  const TempFile configuration(R"({"Plants": {"Number of plants": 2, "Descriptions": [
      {"Name": "First", "Channels": [{"Name": "C", "Points": [{"Name": "x", "Type": "pH"}]}]},
      {"Name": "Second", "Channels": [
        {"Name": "Tank", "Points": [
          {"Name": "reversed level", "Type": "Level", "Min": 7.9, "Max": -2.9},
          {"Name": "huge", "Type": "Quantity", "Min": -1e12, "Max": 1e12},
          {"Name": "hot", "Type": "Temperature", "Min": 120.5, "Max": 60}]},
        {"Name": "Tab\there", "Points": [
          {"Name": "w", "Type": "Weight", "Min": 0, "Max": 1e400}]}]}]}})");
  const Finished run = runLogger({"--list", configuration.path(), "--plant", "2"});
  ASSERT_TRUE(run.ending.has_value());
  EXPECT_EQ(run.ending->exitCode, 0) << run.err;
  // Reversed limits are swapped. Four-byte types then drop the fraction towards zero, so 7.9 and
  // -2.9 become -2 to 7 and not -3 to 7, and 1e12 is held at the 32-bit limits. Eight-byte types
  // keep 120.5, and 1e400 becomes the largest double. The tab is printed as two characters, and
  // the columns are aligned to that form.
  EXPECT_EQ(run.out,
            "Plant 2 \"Second\": 2 channels, 4 points\n"
            "channel    point           type         width  from         to\n"
            "Tank       reversed level  Level        4      -2           7\n"
            "Tank       huge            Quantity     4      -2147483648  2147483647\n"
            "Tank       hot             Temperature  8      60           120.5\n"
            "Tab\\there  w               Weight       8      0            "
            "1.7976931348623157e+308\n");
  EXPECT_EQ(run.err, "");
}

TEST(PlantLoggerListTest, RefusesAPlantTheModuleWouldRefuse) {
  const TempFile configuration(R"({"Plants": {"Number of plants": 1, "Descriptions": [
      {"Name": "Only", "Channels": [{"Name": "C", "Points": [{"Name": "x", "Type": "pH"}]}]}]}})");
  const Finished run = runLogger({"--list", configuration.path(), "--plant", "2"});
  ASSERT_TRUE(run.ending.has_value());
  EXPECT_EQ(run.ending->exitCode, 1);
  EXPECT_EQ(run.out, "");
  // Only the prefix and the single line are fixed, so the wording of the message may change
  // without breaking this test.
  EXPECT_EQ(run.err.rfind("plant-logger: ", 0), 0u) << run.err;
  EXPECT_EQ(countOf(run.err, "\n"), 1u) << run.err;
}

// What the module accepts silently, one of each kind the command line shows; the library's own
// test holds every kind.
TEST(PlantLoggerCheckWarningsTest, WarnWithTheirPathsAndFailOnlyWhenStrict) {
  // The count says 2 but one description follows, and the second point alone carries three faults:
  // a repeated name, the key min in lower case, and a Max given as a string.
  const TempFile configuration(R"({"Plants": {"Number of plants": 2, "Descriptions": [
      {"Name": "P", "Channels": [{"Name": "C", "Points": [
        {"Name": "t", "Type": "Temperature", "Min": 10, "Max": 5},
        {"Name": "t", "Type": "Level", "min": 0, "Max": "9"}]}]}]}})");
  // The order matters, as the text is compared whole: four warnings for plant 1, point by point,
  // then the one about the file, which names no plant.
  const std::string warnings =
      "plant-logger: warning: plant 1: /Plants/Descriptions/0/Channels/0/Points/0/Min: Min 10 is "
      "above Max 5; the module draws from 5 to 10\n"
      "plant-logger: warning: plant 1: /Plants/Descriptions/0/Channels/0/Points/1/Name: the point "
      "name \"t\" is repeated in this channel; a logger cannot tell the two apart by name\n"
      "plant-logger: warning: plant 1: /Plants/Descriptions/0/Channels/0/Points/1/min: the key "
      "\"min\" is not \"Min\" (keys compare exactly); the module ignores it\n"
      "plant-logger: warning: plant 1: /Plants/Descriptions/0/Channels/0/Points/1/Max: \"Max\" is "
      "the string \"9\", which the module reads as 0; write it as a number\n"
      "plant-logger: warning: /Plants/Descriptions: \"Descriptions\" has 1 entry but \"Number of "
      "plants\" is 2; the module refuses the plants that have no description\n";

  // The exit code is 1 because of the missing plant 2, so this run cannot show whether warnings
  // alone fail a check; the file with one plant settles that.
  const Finished lenient = runLogger({"--check", configuration.path(), "--quiet"});
  ASSERT_TRUE(lenient.ending.has_value());
  EXPECT_EQ(lenient.ending->exitCode, 1) << "plant 2 has no description";
  EXPECT_EQ(lenient.err, warnings);

  // The count matches its one description here, so the reversed range is all there is to report
  // and --strict is the only difference between the next two runs.
  const TempFile onePlant(R"({"Plants": {"Number of plants": 1, "Descriptions": [
      {"Name": "P", "Channels": [{"Name": "C", "Points": [
        {"Name": "t", "Type": "Temperature", "Min": 10, "Max": 5}]}]}]}})");
  const std::string onePlantWarning =
      "plant-logger: warning: plant 1: /Plants/Descriptions/0/Channels/0/Points/0/Min: Min 10 is "
      "above Max 5; the module draws from 5 to 10\n";
  const Finished accepted = runLogger({"--check", onePlant.path(), "--quiet"});
  ASSERT_TRUE(accepted.ending.has_value());
  EXPECT_EQ(accepted.ending->exitCode, 0);
  EXPECT_EQ(accepted.err, onePlantWarning);

  const Finished strict = runLogger({"--check", onePlant.path(), "--quiet", "--strict"});
  ASSERT_TRUE(strict.ending.has_value());
  EXPECT_EQ(strict.ending->exitCode, 1);
  // The verdict appears on standard output even with --quiet, and the warning on standard error
  // stays the same as without --strict.
  EXPECT_EQ(strict.out, "Check of " + onePlant.path() +
                            ":\nPlant 1 \"P\": fails --strict (1 warning), 1 channel, 1 point\n")
      << "the verdict says what fails the plant";
  EXPECT_EQ(strict.err, onePlantWarning);

  // The example configuration gives no warnings, so --strict has nothing to fail it for.
  const Finished clean = runLogger({"--check", VELQUOR_EXAMPLE_CONFIG, "--quiet", "--strict"});
  ASSERT_TRUE(clean.ending.has_value());
  EXPECT_EQ(clean.ending->exitCode, 0) << clean.err;
  EXPECT_EQ(clean.err, "");

  // Status 2 marks a wrong command line, apart from the 1 of a plant that fails its check.
  const Finished alone = runLogger({"--strict"});
  ASSERT_TRUE(alone.ending.has_value());
  EXPECT_EQ(alone.ending->exitCode, 2) << "--strict needs --check";
}

}  // namespace
}  // namespace velquor::testing
