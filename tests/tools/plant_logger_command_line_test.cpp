// plant-logger's command line as a user types it: one grammar for every mode, refusals of a bad
// line before anything is read or loaded, options that mean the same before and after the mode
// word, the help of each mode and the version. Nothing here runs the emulator.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"
#include "support/temp_file.h"

namespace velquor::testing {
namespace {

using std::chrono::milliseconds;

// A refusal of the command line comes before any file is read and any module is loaded.
constexpr milliseconds kQuickly{3000};
constexpr milliseconds kDeadline{20000};

const std::string kTryHelp = "Try 'plant-logger --help'.\n";

Finished runLogger(const std::vector<std::string>& arguments, milliseconds deadline = kDeadline) {
  std::vector<std::string> command{VELQUOR_PLANT_LOGGER};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram(command, deadline);
}

// Each line is refused with status 2 in two lines on standard error: what is wrong, and where to
// read how it goes. "run.vqc" and "plants.json" do not exist, and the module named does not
// either: a refusal that came only once a file was opened or the module loaded would say so.
TEST(PlantLoggerCommandLineTest, RefusesABadLineBeforeAnythingIsReadOrLoaded) {
  const struct {
    std::vector<std::string> arguments;
    std::string line;  // the first line of standard error
  } cases[] = {
      // Words no mode takes.
      {{"--bogus"}, "plant-logger: unknown option --bogus"},
      {{"-x"}, "plant-logger: unknown option -x"},
      {{"--count"}, "plant-logger: --count needs a value"},
      {{"--output="}, "plant-logger: --output needs a value"},
      {{"--quiet=yes"}, "plant-logger: --quiet takes no value"},
      {{"--count", "3", "--count", "4"}, "plant-logger: --count is given twice"},
      // A value that begins with '-' is an option unless it is joined, or "-" for a stream.
      {{"--record", "--quiet"},
       "plant-logger: --record needs a value; --quiet is taken for an option (write "
       "--record=--quiet if it is the value)"},
      {{"--count", "-1"},
       "plant-logger: --count needs a value; -1 is taken for an option (write --count=-1 if it "
       "is the value)"},
      {{"--library", "-"},
       "plant-logger: --library -: - stands for standard input or output, which --library does "
       "not take"},
      {{"-"},
       "plant-logger: CONFIG -: the configuration is read from a file, not from standard "
       "input"},
      // The mode word comes first; --check and --list are modes of their own.
      {{"plants.json", "generate", "--count", "1"},
       "plant-logger: generate comes first, before CONFIG: plant-logger generate [OPTIONS] "
       "[CONFIG]"},
      {{"plants.json", "other.json"}, "plant-logger: one CONFIG only; other.json is one too many"},
      {{"--check", "replay", "run.vqc"}, "plant-logger: --check does not apply to replay"},
      {{"replay", "run.vqc", "--list"}, "plant-logger: --list does not apply to replay"},
      {{"--check", "--list"}, "plant-logger: --list does not apply to --check"},
      {{"replay"}, "plant-logger: replay needs CAPTURE, the capture file to show"},
      {{"replay", "run.vqc", "more.vqc"},
       "plant-logger: replay shows one CAPTURE; more.vqc is one too many"},
      // An option that does not apply to the mode, before or after the mode word.
      {{"--speed", "2"}, "plant-logger: --speed does not apply to a live run (only to replay)"},
      {{"--from", "2"}, "plant-logger: --from does not apply to a live run (only to replay)"},
      {{"--loop"}, "plant-logger: --loop does not apply to a live run (only to replay)"},
      {{"--strict"}, "plant-logger: --strict does not apply to a live run (only to --check)"},
      {{"--format", "csv", "--check"},
       "plant-logger: --format does not apply to --check (only to a live run, replay and verify)"},
      {{"--check", "--plant", "2"},
       "plant-logger: --plant does not apply to --check (only to a live run, --list and "
       "generate)"},
      {{"--list", "--count", "3"},
       "plant-logger: --count does not apply to --list (only to a live run, replay and "
       "generate)"},
      {{"--list", "--library", "module.so"},
       "plant-logger: --library does not apply to --list (only to a live run and --check)"},
      {{"replay", "run.vqc", "--duration", "5"},
       "plant-logger: --duration does not apply to replay (only to a live run)"},
      {{"generate", "--output", "records.txt"},
       "plant-logger: --output does not apply to generate (only to a live run and replay)"},
      // Values, checked whatever the order of the options.
      {{"--plant", "0", "--library", "/nonexistent/module.so"},
       "plant-logger: --plant 0: a plant number is 1 to 10"},
      {{"--library", "/nonexistent/module.so", "--plant", "11"},
       "plant-logger: --plant 11: a plant number is 1 to 10"},
      {{"--plant", "abc"},
       "plant-logger: --plant abc: must be a plant number from 1 to 10, several as 1,3, or all"},
      {{"--plant", "1,"},
       "plant-logger: --plant 1,: must be a plant number from 1 to 10, several as 1,3, or all"},
      {{"--plant", "2,3,2"}, "plant-logger: --plant 2,3,2: plant 2 is named twice"},
      {{"--plant", "1,12"}, "plant-logger: --plant 1,12: a plant number is 1 to 10"},
      {{"--list", "--plant", "1,3"}, "plant-logger: --plant 1,3: --list shows one plant"},
      {{"--plant", "x", "--list"}, "plant-logger: --plant x: must be a plant number from 1 to 10"},
      {{"generate", "--plant", "all", "--count", "1", "--start", "0", "--record", "run.vqc"},
       "plant-logger: --plant all: generate writes one plant"},
      {{"replay", "run.vqc", "--speed", "fast"},
       "plant-logger: --speed fast: must be max, recorded or a finite factor above 0"},
      // The modules' spelling of a number (host/speed.h): no hexadecimal, no space, no '+'.
      {{"replay", "run.vqc", "--speed", "0x2"},
       "plant-logger: --speed 0x2: must be max, recorded or a finite factor above 0"},
      {{"replay", "run.vqc", "--speed", " 2"},
       "plant-logger: --speed  2: must be max, recorded or a finite factor above 0"},
      {{"--duration", "+5"},
       "plant-logger: --duration +5: must be a finite number of seconds above 0"},
      // verify's --time-tolerance is a number of seconds read as --duration's, refused alike.
      {{"verify", "sent.vqc", "rec.csv", "--time-tolerance", "+5"},
       "plant-logger: --time-tolerance +5: must be a finite number of seconds above 0"},
      {{"verify", "sent.vqc", "rec.csv", "--time-tolerance", "0x1"},
       "plant-logger: --time-tolerance 0x1: must be a finite number of seconds above 0"},
      {{"verify", "sent.vqc", "rec.csv", "--time-tolerance", "1e300"},
       "plant-logger: --time-tolerance 1e300: more seconds than the clock can count (at most "
       "9e9)"},
      {{"--speed=1e-300", "replay", "run.vqc"},
       "plant-logger: --speed 1e-300: past what the clock can count (a factor is 1e-18 to 1e18)"},
      {{"replay", "run.vqc", "--speed", "1e19"},
       "plant-logger: --speed 1e19: past what the clock can count (a factor is 1e-18 to 1e18)"},
      {{"replay", "run.vqc", "--from", "0"},
       "plant-logger: --from 0: must be a whole number of 1 or more"},
      {{"--count", "0x10", "replay", "run.vqc"},
       "plant-logger: --count 0x10: must be a whole number of 1 or more"},
      {{"generate", "--count", "1", "--start", "yesterday", "--record", "run.vqc"},
       "plant-logger: --start yesterday: not a time: give seconds since 1970 (as date +%s.%N "
       "prints them) or a UTC time such as 2024-12-12T10:40:00.5Z"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& argument : c.arguments) line += " " + argument;
    SCOPED_TRACE("plant-logger" + line);
    const Finished run = runLogger(c.arguments, kQuickly);
    ASSERT_TRUE(run.ending.has_value()) << "still running";
    EXPECT_TRUE(run.ending->exited);
    EXPECT_EQ(run.ending->exitCode, 2);
    EXPECT_EQ(run.err, c.line + "\n" + kTryHelp);
    EXPECT_EQ(run.out, "");
  }
}

// The same options give the same output and the same files, before the mode word or after it.
// A capture made by generate is deterministic, so both spellings of generate must write the
// same bytes.
TEST(PlantLoggerCommandLineTest, AnOptionMeansTheSameBeforeAndAfterTheModeWord) {
  const TempFile capture("");
  const TempFile file("");
  const std::string start = "1734000000";
  const Finished made = runLogger({"generate", VELQUOR_EXAMPLE_CONFIG, "--count", "8", "--start",
                                   start, "--record", capture.path(), "--quiet"});
  ASSERT_TRUE(made.ending.has_value() && made.ending->exitCode == 0) << made.err;

  const struct {
    const char* what;
    std::vector<std::string> before;
    std::vector<std::string> after;
    const char* outStart;  // what standard output begins with; nullptr: it stays empty
  } cases[] = {
      {"--format",
       {"--format", "csv", "replay", capture.path()},
       {"replay", capture.path(), "--format", "csv"},
       "time,packet,channel,point,type,value,plant_number,time_ns\n"},
      {"--output",
       {"--output", file.path(), "--format", "jsonl", "replay", capture.path()},
       {"replay", "--format=jsonl", capture.path(), "--output", file.path()},
       nullptr},
      {"--stats",
       {"--stats", "replay", capture.path(), "--format", "hex"},
       {"replay", "--format", "hex", capture.path(), "--stats"},
       "2024-12-12T10:40:"},
      {"--count",
       {"--count", "3", "replay", capture.path()},
       {"replay", capture.path(), "--count", "3"},
       "2024-12-12T10:40:"},
      {"generate's options",
       {"--quiet", "--count", "4", "--start", start, "--record", file.path(), "--plant", "2",
        "generate", VELQUOR_EXAMPLE_CONFIG},
       {"generate", "--plant=2", VELQUOR_EXAMPLE_CONFIG, "--record", file.path(), "--start", start,
        "--count", "4", "--quiet"},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Finished before = runLogger(c.before);
    const std::string writtenBefore = contentsOf(file.path());
    const Finished after = runLogger(c.after);
    ASSERT_TRUE(before.ending.has_value() && after.ending.has_value());
    EXPECT_EQ(before.ending->exitCode, 0) << before.err;
    EXPECT_EQ(after.ending->exitCode, 0) << after.err;
    EXPECT_EQ(before.out, after.out);
    EXPECT_EQ(before.err, after.err);
    EXPECT_EQ(writtenBefore, contentsOf(file.path()));
    if (c.outStart == nullptr) {
      EXPECT_EQ(before.out, "");
      EXPECT_FALSE(writtenBefore.empty());
    } else {
      EXPECT_EQ(before.out.rfind(c.outStart, 0), 0u) << before.out.substr(0, 80);
    }
  }
}

// --help and --version win over everything else on the line, print to standard output alone and
// exit 0; the help is the mode's, its options as a user types them, with their values and
// defaults and no other marks.
TEST(PlantLoggerCommandLineTest, HelpAndVersionOfEveryMode) {
  const std::string version = std::string("plant-logger ") + VELQUOR_PROJECT_VERSION + "\n";
  const struct {
    std::vector<std::string> arguments;
    std::string out;                    // standard output exactly; empty: see the two below
    std::string begins;                 // its first line
    std::vector<std::string> lines;     // lines it holds, from their start
    std::vector<std::string> notThere;  // texts it lacks
  } cases[] = {
      {{"--version"}, version, "", {}, {}},
      {{"replay", "run.vqc", "--bogus", "--version"}, version, "", {}, {}},
      {{"--count", "0", "--help"},
       "",
       "plant-logger: watch an emulated plant, packet by packet.\n",
       {"Usage: plant-logger [OPTIONS] [CONFIG]", "  --count N             Stop after N packets",
        "  --format FORMAT       table (the default), jsonl, csv or hex",
        "  --plant N             The plant to run, 1 to 10 (default: 1); several as 1,3,",
        "  -h, --help            Print this help; run nothing"},
       {"--speed", "--from", "--start"}},
      {{"-h", "--plant", "11"},
       "",
       "plant-logger: watch an emulated plant, packet by packet.\n",
       {"  --version             Print plant-logger's version; run nothing"},
       {}},
      {{"--format", "csv", "replay", "--help"},
       "",
       "Show a capture file as the run that recorded it showed it; loads no module.\n",
       {"Usage: plant-logger replay [OPTIONS] CAPTURE",
        "  --speed SPEED         max (the default), recorded, or a factor such as 2",
        "  --from N              Start at the packet of sequence number N (default: 1)",
        "  --count K             Stop after K packets",
        "  --loop                After the last packet, the capture again",
        // One line of the help, split where the source's width ends.
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
        "  --quiet               Drop the module's own lines (progress, preparation); "
        "plant-logger's"},
       {"--plant", "--duration", "--library"}},
      {{"generate", "-h"},
       "",
       "Write a capture of K packets at once, as the emulator started at TIME sends them.\n",
       {"  --start TIME          When the emulator starts (required)",
        "  --record CAPTURE      The capture file to write (required; - for standard output)"},
       {"--output", "--format", "--stats"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& argument : c.arguments) line += " " + argument;
    SCOPED_TRACE("plant-logger" + line);
    const Finished run = runLogger(c.arguments, kQuickly);
    ASSERT_TRUE(run.ending.has_value());
    EXPECT_EQ(run.ending->exitCode, 0);
    EXPECT_EQ(run.err, "");
    if (!c.out.empty()) {
      EXPECT_EQ(run.out, c.out);
      continue;
    }
    EXPECT_EQ(run.out.rfind(c.begins, 0), 0u) << run.out.substr(0, 200);
    for (const std::string& expected : c.lines) {
      EXPECT_NE(run.out.find("\n" + expected), std::string::npos) << expected;
    }
    for (const std::string& absent : c.notThere) {
      EXPECT_EQ(run.out.find("  " + absent + " "), std::string::npos) << absent;
    }
  }
}

}  // namespace
}  // namespace velquor::testing
