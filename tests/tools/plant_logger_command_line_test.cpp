// plant-logger's command line: one grammar for every mode, parsed in-process through
// parseCommandLine (its refusals, the typed value each option gives its mode, the help of each
// mode), and run as a user types it where the program itself is the point: main prints a
// refusal and exits 2 before anything is read or loaded, prints the help and the version, and an
// option means the same before and after the mode word. Nothing here runs the emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line/command_line.h"
#include "program.h"
#include "support/temp_file.h"

namespace velquor::testing {
namespace {

using logger::Command;
using logger::Mode;
using logger::parseCommandLine;
using std::chrono::milliseconds;

// A refusal of the command line comes before any file is read and any module is loaded.
constexpr milliseconds kQuickly{3000};
constexpr milliseconds kDeadline{20000};

const std::string kTryHelp = "Try 'plant-logger --help'.\n";
const std::string kVersion = std::string("plant-logger ") + VELQUOR_PROJECT_VERSION + "\n";

Finished runLogger(const std::vector<std::string>& arguments, milliseconds deadline = kDeadline) {
  std::vector<std::string> command{VELQUOR_PLANT_LOGGER};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram(command, deadline);
}

std::string lineOf(const std::vector<std::string>& arguments) {
  std::string line = "plant-logger";
  for (const std::string& argument : arguments) line += " " + argument;
  return line;
}

// The command arguments ask for; a failure of the test when they are refused.
Command parsed(const std::vector<std::string>& arguments) {
  const Result<Command> command = parseCommandLine(arguments);
  if (command.ok()) return command.getValue();
  ADD_FAILURE() << lineOf(arguments) << " refused: " << command.getFailure().text;
  return {};
}

// Whitespace, line ends included, as single spaces: the help's prose as a reader takes it,
// wherever its lines are broken.
std::string words(std::string_view text) {
  std::string joined;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (space && (joined.empty() || joined.back() == ' ')) continue;
    joined += space ? ' ' : c;
  }
  return joined;
}

// Each line is refused with status 2 and two lines for standard error: what is wrong, and where
// to read how it goes. "run.vqc" and "plants.json" do not exist, and the module named does not
// either: the command line is all that is read.
TEST(PlantLoggerCommandLineTest, RefusesABadLine) {
  const struct {
    std::vector<std::string> arguments;
    std::string line;  // the first line of the refusal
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
      {{"--format", "xml"}, "plant-logger: --format xml: must be table, jsonl, csv or hex"},
      {{"--plant", "one"},
       "plant-logger: --plant one: must be a plant number from 1 to 10, several as 1,3, or all"},
      {{"--check", "--count", "3"},
       "plant-logger: --count does not apply to --check (only to a live run, replay and "
       "generate)"},
      // Counts: whole numbers from 1 to 2^64 - 1, a negative one only when joined.
      {{"--count", "0"}, "plant-logger: --count 0: must be a whole number of 1 or more"},
      {{"--count=-1"}, "plant-logger: --count -1: must be a whole number of 1 or more"},
      {{"--count", "1.5"}, "plant-logger: --count 1.5: must be a whole number of 1 or more"},
      {{"--count", "18446744073709551616"},
       "plant-logger: --count 18446744073709551616: more packets than plant-logger can count (at "
       "most 18446744073709551615)"},
      // Durations the clock cannot honour: none, or past what a deadline from now can hold.
      {{"--duration=0"}, "plant-logger: --duration 0: must be a finite number of seconds above 0"},
      {{"--duration=-1"},
       "plant-logger: --duration -1: must be a finite number of seconds above 0"},
      {{"--duration=inf"},
       "plant-logger: --duration inf: must be a finite number of seconds above 0"},
      {{"--duration=-inf"},
       "plant-logger: --duration -inf: must be a finite number of seconds above 0"},
      {{"--duration=nan"},
       "plant-logger: --duration nan: must be a finite number of seconds above 0"},
      {{"--duration=1e-x"},
       "plant-logger: --duration 1e-x: must be a finite number of seconds above 0"},
      {{"--duration", "1e300"},
       "plant-logger: --duration 1e300: more seconds than the clock can count (at most 9e9)"},
      {{"--duration", "9.1e9"},
       "plant-logger: --duration 9.1e9: more seconds than the clock can count (at most 9e9)"},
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
    SCOPED_TRACE(lineOf(c.arguments));
    const Result<Command> command = parseCommandLine(c.arguments);
    ASSERT_FALSE(command.ok());
    EXPECT_EQ(command.getFailure().status, logger::kExitUsage);
    EXPECT_EQ(command.getFailure().text + "\n", c.line + "\n" + kTryHelp);
  }
}

// Each value reaches its mode converted, in the type the mode reads, wherever it stands on the
// line; "--" makes what follows file names, whatever they look like.
TEST(PlantLoggerCommandLineTest, GivesEachValueToItsModeConverted) {
  using std::chrono::nanoseconds;
  const struct {
    std::vector<std::string> arguments;
    std::function<void(const Command&)> check;
  } cases[] = {
      {{},
       [](const Command& c) {
         EXPECT_EQ(c.mode, Mode::run);
         EXPECT_EQ(c.options.config, "");
         EXPECT_EQ(c.options.plants, std::vector<std::int32_t>{1});
         EXPECT_FALSE(c.options.allPlants);
         EXPECT_EQ(c.options.count, 0u);
         EXPECT_EQ(c.options.duration, nanoseconds(0));
         EXPECT_EQ(c.options.format, OutputFormat::table);
       }},
      {{"--plant", "3,1", "--stagger", "--count=18446744073709551615", "plants.json"},
       [](const Command& c) {
         EXPECT_EQ(c.options.plants, (std::vector<std::int32_t>{3, 1}));
         EXPECT_EQ(c.options.plant, 3);
         EXPECT_FALSE(c.options.allPlants);
         EXPECT_TRUE(c.options.stagger);
         EXPECT_EQ(c.options.count, 18446744073709551615u);
         EXPECT_EQ(c.options.config, "plants.json");
       }},
      {{"--plant=all"},
       [](const Command& c) {
         EXPECT_TRUE(c.options.allPlants);
         EXPECT_TRUE(c.options.plants.empty());
       }},
      // Rounded down to the nanosecond, and never below one.
      {{"--duration", "1.5"},
       [](const Command& c) { EXPECT_EQ(c.options.duration, nanoseconds(1'500'000'000)); }},
      {{"--duration=2.5e-10"},
       [](const Command& c) { EXPECT_EQ(c.options.duration, nanoseconds(1)); }},
      {{"--duration", "9e9"},
       [](const Command& c) {
         EXPECT_EQ(c.options.duration, nanoseconds(9'000'000'000'000'000'000));
       }},
      {{"--format", "csv", "--output", "-", "--record=-x.vqc", "--stats", "--quiet", "--library",
        "m.so"},
       [](const Command& c) {
         EXPECT_EQ(c.options.format, OutputFormat::csv);
         EXPECT_EQ(c.options.output, "-");
         EXPECT_EQ(c.options.record, "-x.vqc");
         EXPECT_TRUE(c.options.stats);
         EXPECT_TRUE(c.options.quiet);
         EXPECT_EQ(c.options.library, "m.so");
       }},
      {{"--strict", "plants.json", "--check"},
       [](const Command& c) {
         EXPECT_EQ(c.mode, Mode::check);
         EXPECT_TRUE(c.options.strict);
         EXPECT_EQ(c.options.config, "plants.json");
       }},
      {{"--list", "--plant", "10"},
       [](const Command& c) {
         EXPECT_EQ(c.mode, Mode::list);
         EXPECT_EQ(c.options.plant, 10);
       }},
      {{"--speed", "0.5", "replay", "run.vqc", "--from", "7", "--loop", "--count", "2"},
       [](const Command& c) {
         EXPECT_EQ(c.mode, Mode::replay);
         EXPECT_EQ(c.options.capture, "run.vqc");
         EXPECT_EQ(c.options.speed.getFactor(), 0.5);
         EXPECT_EQ(c.options.from, 7u);
         EXPECT_TRUE(c.options.loop);
         EXPECT_EQ(c.options.count, 2u);
       }},
      {{"replay", "-", "--speed=recorded"},
       [](const Command& c) {
         EXPECT_EQ(c.options.capture, "-");
         EXPECT_TRUE(c.options.speed.isRecorded());
       }},
      {{"replay", "run.vqc"}, [](const Command& c) { EXPECT_TRUE(c.options.speed.isMax()); }},
      // After "--" a mode word and an option are file names.
      {{"--", "replay"},
       [](const Command& c) {
         EXPECT_EQ(c.mode, Mode::run);
         EXPECT_EQ(c.options.config, "replay");
       }},
      {{"replay", "--", "--help"},
       [](const Command& c) {
         EXPECT_EQ(c.mode, Mode::replay);
         EXPECT_EQ(c.options.capture, "--help");
         EXPECT_EQ(c.printed, "");
       }},
      {{"--quiet", "generate", "plants.json", "--start", "2024-12-12T10:40:00.25Z", "--count", "3",
        "--record", "-", "--plant", "2", "--scenario", "faults.json"},
       [](const Command& c) {
         EXPECT_EQ(c.mode, Mode::generate);
         const logger::GenerateOptions& g = c.generateOptions;
         EXPECT_EQ(g.config, "plants.json");
         EXPECT_EQ(g.start, 1'734'000'000'250'000'000);
         EXPECT_EQ(g.count, 3u);
         EXPECT_EQ(g.record, "-");
         EXPECT_EQ(g.plant, 2);
         EXPECT_EQ(g.scenario, "faults.json");
         EXPECT_TRUE(g.quiet);
       }},
      {{"generate", "--start", "1734000000.5", "--count", "1", "--record", "c.vqc"},
       [](const Command& c) {
         EXPECT_EQ(c.generateOptions.start, 1'734'000'000'500'000'000);
         EXPECT_EQ(c.generateOptions.plant, 1);
         EXPECT_EQ(c.generateOptions.config, "");
       }},
      {{"verify", "sent.vqc", "-", "--format", "csv", "--column", "packet=seq", "--column",
        "time=t", "--time-tolerance", "0.25", "--relative", "1e-6", "--window", "8", "--report",
        "-", "--junit", "j.xml"},
       [](const Command& c) {
         EXPECT_EQ(c.mode, Mode::verify);
         const logger::VerifyOptions& v = c.verifyOptions;
         EXPECT_EQ(v.sent, "sent.vqc");
         EXPECT_EQ(v.recorded, "-");
         EXPECT_EQ(v.check.format, RecordingFormat::csv);
         const std::vector<std::pair<std::string, std::string>> columns = {{"packet", "seq"},
                                                                           {"time", "t"}};
         EXPECT_EQ(v.check.columns, columns);
         EXPECT_EQ(v.check.timeTolerance, 250'000'000);
         EXPECT_EQ(v.check.relativeTolerance, 1e-6);
         EXPECT_EQ(v.check.toleranceUlps, 0u);
         EXPECT_EQ(v.check.window, 8u);
         EXPECT_EQ(v.report, "-");
         EXPECT_EQ(v.junit, "j.xml");
       }},
      {{"verify", "sent.vqc", "rec.jsonl", "--tolerance", "4", "--format=jsonl"},
       [](const Command& c) {
         EXPECT_EQ(c.verifyOptions.check.toleranceUlps, 4u);
         EXPECT_EQ(c.verifyOptions.check.format, RecordingFormat::jsonl);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(lineOf(c.arguments));
    c.check(parsed(c.arguments));
  }
}

// The help of each mode shows every option of that mode, from the option table, as a user types
// it at the start of its line with its help after it, and no option of another mode: the help
// cannot leave out or misplace an option the grammar takes. A live run, --check and --list share
// plant-logger --help, whose lines are a live run's where an option's help differs by mode.
TEST(PlantLoggerCommandLineTest, TheHelpOfEachModeShowsEveryOptionOfIt) {
  const struct {
    std::vector<std::string> asked;
    std::vector<Mode> modes;  // the first one's help lines are the ones shown
  } cases[] = {
      {{"--help"}, {Mode::run, Mode::check, Mode::list}},
      {{"replay", "--help"}, {Mode::replay}},
      {{"generate", "--help"}, {Mode::generate}},
      {{"verify", "--help"}, {Mode::verify}},
  };
  std::vector<std::string> everyOption;
  for (const Mode mode :
       {Mode::run, Mode::check, Mode::list, Mode::replay, Mode::generate, Mode::verify}) {
    for (const logger::OptionHelp& option : logger::optionsOf(mode)) {
      everyOption.push_back(option.usage.substr(0, option.usage.find(' ')));
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(lineOf(c.asked));
    const std::string help = parsed(c.asked).printed;
    ASSERT_NE(help, "");
    std::vector<std::string> shown;
    for (const Mode mode : c.modes) {
      for (const logger::OptionHelp& option : logger::optionsOf(mode)) {
        SCOPED_TRACE(option.usage);
        const std::string usage = option.usage == "--help" ? "-h, --help" : option.usage;
        const std::size_t at = help.find("\n  " + usage + " ");
        ASSERT_NE(at, std::string::npos);
        shown.push_back(option.usage.substr(0, option.usage.find(' ')));
        if (mode != c.modes.front()) continue;
        const std::string after = words(help.substr(at + 3 + usage.size()));
        EXPECT_EQ(after.rfind(words(option.help), 0), 0u) << after.substr(0, 100);
      }
    }
    for (const std::string& name : everyOption) {
      if (std::find(shown.begin(), shown.end(), name) != shown.end()) continue;
      EXPECT_EQ(help.find("\n  " + name + " "), std::string::npos) << name;
    }
  }
  // The keys, which the modes that read them name in their prose.
  for (const std::vector<std::string>& asked :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"replay", "--help"}}) {
    SCOPED_TRACE(lineOf(asked));
    const std::string help = words(parsed(asked).printed);
    EXPECT_NE(help.find("p and r pause and resume"), std::string::npos);
    EXPECT_NE(help.find("q, Ctrl-C"), std::string::npos);
  }
}

// --help and --version win over everything else on the line, before "--": the help is the
// mode's, the mode word being the first argument that is no option's value.
TEST(PlantLoggerCommandLineTest, HelpAndVersionWinOverEverythingElse) {
  const std::string runHelp = "plant-logger: watch an emulated plant, packet by packet.\n";
  const std::string replayHelp =
      "Show a capture file as the run that recorded it showed it; loads no module.\n";
  const std::string generateHelp =
      "Write a capture of K packets at once, as the emulator started at TIME sends them.\n";
  const std::string verifyHelp =
      "Compare a logger's own recording with the capture of what the plant sent.\n";
  const struct {
    std::vector<std::string> arguments;
    std::string begins;  // the first line of what is printed
  } cases[] = {
      {{"--version"}, kVersion},
      {{"replay", "run.vqc", "--bogus", "--version"}, kVersion},
      {{"--count", "0", "--help"}, runHelp},
      {{"-h", "--plant", "11"}, runHelp},
      {{"--output", "replay", "--help"}, runHelp},
      {{"--check", "--help"}, runHelp},
      {{"--format", "csv", "replay", "--help"}, replayHelp},
      {{"generate", "-h", "--count", "0"}, generateHelp},
      {{"verify", "--help"}, verifyHelp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(lineOf(c.arguments));
    const std::string printed = parsed(c.arguments).printed;
    EXPECT_EQ(printed.substr(0, c.begins.size()), c.begins);
  }
  EXPECT_EQ(parsed({"--version"}).printed, kVersion);
}

// main prints the refusal on standard error alone and exits 2, at once, before it reads a file
// or loads the module, neither of which exists here.
TEST(PlantLoggerCommandLineTest, MainPrintsTheRefusalAndExits2) {
  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"--library", "/nonexistent/module.so", "--plant", "11", "/nonexistent/plants.json"},
       "plant-logger: --plant 11: a plant number is 1 to 10"},
      {{"replay", "/nonexistent/run.vqc", "--speed", "fast"},
       "plant-logger: --speed fast: must be max, recorded or a finite factor above 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(lineOf(c.arguments));
    const Finished run = runLogger(c.arguments, kQuickly);
    ASSERT_TRUE(run.ending.has_value()) << "still running";
    EXPECT_TRUE(run.ending->exited);
    EXPECT_EQ(run.ending->exitCode, 2);
    EXPECT_EQ(run.err, c.line + "\n" + kTryHelp);
    EXPECT_EQ(run.out, "");
  }
}

// main prints the help and the version on standard output alone, exactly as parsed, and exits 0.
TEST(PlantLoggerCommandLineTest, MainPrintsTheHelpAndTheVersion) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"verify", "-h"},
        std::vector<std::string>{"replay", "run.vqc", "--version"}}) {
    SCOPED_TRACE(lineOf(arguments));
    const Finished run = runLogger(arguments, kQuickly);
    ASSERT_TRUE(run.ending.has_value()) << "still running";
    EXPECT_EQ(run.ending->exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, parsed(arguments).printed);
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

}  // namespace
}  // namespace velquor::testing
