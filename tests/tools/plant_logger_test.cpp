// plant-logger as a user runs it, for everything that ends before the emulator would send a
// packet: refusals of a module it cannot load, of files it must not read or overwrite, and
// --check. The command line itself is plant_logger_command_line_test's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"
#include "support/temp_file.h"

namespace velquor::testing {
namespace {

using std::chrono::milliseconds;

// An upper limit on waiting, not a pause: a run that ends sooner is taken at once. Twenty seconds
// leaves room for slow machines, and a run still going after it shows as a missing ending, which
// the tests assert on before they look at the exit code.
constexpr milliseconds kDeadline{20000};
// A refusal that comes before anything is read ends at once, not after a read without end.
constexpr milliseconds kQuickly{3000};

// Both paths come from the build as macros. The bundled example is only ever read here: a test
// that aims output at a configuration first copies the example into a folder of its own. The
// module has no such copy, so the test that links an output to it compares its bytes before and
// after.
const std::string kExample = VELQUOR_EXAMPLE_CONFIG;
const std::string kModule = VELQUOR_MODULE;

// Puts the program's path in front of the arguments and runs the result. Tests that need a
// redirection, another user or a terminal cannot go through here; they build the whole command
// themselves and hand it to runProgram or another runner.
Finished runLogger(const std::vector<std::string>& arguments, milliseconds deadline = kDeadline) {
  std::vector<std::string> command{VELQUOR_PLANT_LOGGER};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram(command, deadline);
}

// What the module prints while it prepares a file it cannot open, before its failure text.
std::string openingReport(const std::string& path) {
  // Ends with a newline so that the expected failure text can be appended directly. The
  // comparisons are of whole streams, so a change to any of these three lines in the module shows
  // up in each case where the module is asked.
  return "SetVelquorPlantEmulator started\nController created\nOpening file " + path + "\n";
}

// One refused command line and what it must produce. None of these cases expects anything on
// standard output.
struct Refusal {
  const char* what;
  std::vector<std::string> arguments;
  int exitCode;
  // For exit code 2 the line that points to --help is left out here, and the loop adds it. For
  // exit code 1 the text is complete as it stands.
  std::string err;  // the whole of standard error
};

// The status tells a bad command line (2, with where to read how it goes) from a module that
// cannot be loaded (1). The command line's refusals, case by case, are
// plant_logger_command_line_test's.
TEST(PlantLoggerTest, RefusesWithTheRightMessageAndExitCode) {
  const std::string usage = "Try 'plant-logger --help'.\n";
  const Refusal cases[] = {
      {"a plant number outside 1 to 10",
       {"--plant", "11"},
       2,
       "plant-logger: --plant 11: a plant number is 1 to 10\n"},
      {"a module that cannot be loaded",
       {"--library", "/nonexistent/module.so"},
       1,
       "plant-logger: cannot load the plant emulator module /nonexistent/module.so: "
       "/nonexistent/module.so: cannot open shared object file: No such file or directory\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    const Finished run = runLogger(c.arguments);
    ASSERT_TRUE(run.ending.has_value());
    EXPECT_TRUE(run.ending->exited);
    EXPECT_EQ(run.ending->exitCode, c.exitCode);
    EXPECT_EQ(run.err, c.exitCode == 2 ? c.err + usage : c.err);
    EXPECT_EQ(run.out, "");
  }
}

// The command that runs plant-logger as a user without privileges, for whom file modes count:
// plant-logger itself for such a user, or setpriv running it as nobody for root. Empty when root
// cannot drop its privileges here, or when nobody cannot run the built plant-logger.
std::vector<std::string> unprivilegedLogger() {
  // The effective user decides, because that is what the kernel checks file modes against. Root
  // passes those checks whatever the mode, so for root an unreadable file would be read after all.
  if (::geteuid() != 0) return {VELQUOR_PLANT_LOGGER};
  const char* const setpriv = "/usr/bin/setpriv";
  if (::access(setpriv, X_OK) != 0) return {};
  // 65534 is the usual number of nobody. The supplementary groups are cleared as well, because a
  // group kept from root could still grant access that the user change took away.
  std::vector<std::string> command{setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                   VELQUOR_PLANT_LOGGER};
  // Trying the whole command with --help covers both ways it can fail: setpriv not being allowed
  // to change the user, and nobody not being able to reach or execute the logger. Either gives an
  // empty command, which the caller takes as a reason to skip.
  std::vector<std::string> probe = command;
  probe.push_back("--help");
  const Finished help = runProgram(probe, kQuickly);
  if (!help.ending || help.ending->exitCode != 0) return {};
  return command;
}

// The module's text unchanged (on standard error in a run, as the verdict in a check), then
// plant-logger's own line with the real path and the reason on standard error.
TEST(PlantLoggerTest, SaysWhyAConfigurationCannotBeUsed) {
  const std::string unopened =
      "Fatal error: unable to open configuration file VelquorPlants.txt\n"
      "This file must be in the same folder with the logger\n";
  const TempFolder folder;
  // Reachable by any user, so that only the file's own mode refuses it.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const std::string fifo = folder.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = folder.path() + "/missing.txt";
  const std::string unreadable = folder.path("unreadable.json");
  {
    std::ofstream copy(unreadable, std::ios::binary);
    copy << contentsOf(kExample);
  }
  ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
  // 2 GiB of nothing: sparse, it takes no room.
  const std::string huge = folder.path("huge.json");
  { const std::ofstream created(huge); }
  ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 31), 0);
  const std::string tooLarge =
      "Fatal error: configuration file VelquorPlants.txt is too large (2 GiB or more)\n";
  const struct {
    const char* what;
    std::string path;
    std::string refusal;  // the module's text; empty: the module is not asked
    std::string line;
    bool unprivileged = false;  // run as a user the file's mode refuses
  } cases[] = {
      {"a missing file", missing, unopened,
       "plant-logger: cannot read configuration file " + missing + ": No such file or directory\n"},
      {"a folder", folder.path(), unopened,
       "plant-logger: cannot read configuration file " + folder.path() + ": Is a directory\n"},
      {"a file the user may not read", unreadable, unopened,
       "plant-logger: cannot read configuration file " + unreadable + ": Permission denied\n",
       true},
      {"a file larger than the module reads", huge, tooLarge,
       "plant-logger: cannot read configuration file " + huge +
           ": File too large (2 GiB or more)\n"},
      // Refused before the module or plant-logger reads a byte.
      {"a FIFO without a writer", fifo, "",
       "plant-logger: cannot read configuration file " + fifo +
           ": is not a regular file (a FIFO)\n"},
      {"an endless device", "/dev/zero", "",
       "plant-logger: cannot read configuration file /dev/zero: is not a regular file (a "
       "character device)\n"},
      {"an endless random device", "/dev/urandom", "",
       "plant-logger: cannot read configuration file /dev/urandom: is not a regular file (a "
       "character device)\n"},
  };
  const std::vector<std::string> asUnprivileged = unprivilegedLogger();
  bool unprivilegedSkipped = false;
  for (const auto& c : cases) {
    if (c.unprivileged && asUnprivileged.empty()) {
      unprivilegedSkipped = true;
      continue;
    }
    const auto command = [&](const std::vector<std::string>& arguments) {
      std::vector<std::string> started =
          c.unprivileged ? asUnprivileged : std::vector<std::string>{VELQUOR_PLANT_LOGGER};
      started.insert(started.end(), arguments.begin(), arguments.end());
      return started;
    };
    const std::string report = c.refusal.empty() ? "" : openingReport(c.path);
    {
      SCOPED_TRACE(std::string(c.what) + ", a run");
      const Finished run = runProgram(command({c.path}), kQuickly);
      ASSERT_TRUE(run.ending.has_value()) << "still running";
      EXPECT_EQ(run.ending->exitCode, 1);
      EXPECT_EQ(run.err, report + c.refusal + c.line);
      EXPECT_EQ(run.out, "");
    }
    {
      SCOPED_TRACE(std::string(c.what) + ", --check");
      const Finished run = runProgram(command({"--check", c.path}), kQuickly);
      ASSERT_TRUE(run.ending.has_value()) << "still running";
      EXPECT_EQ(run.ending->exitCode, 1);
      EXPECT_EQ(run.err, report + c.line);
      EXPECT_EQ(run.out,
                c.refusal.empty() ? "" : "Check of " + c.path + ":\nPlant 1: " + c.refusal);
    }
  }
  if (unprivilegedSkipped) {
    GTEST_SKIP() << "the unreadable file was not tried: running as root, and setpriv cannot run "
                    "plant-logger as nobody here";
  }
}

TEST(PlantLoggerTest, APlantPastTheDeclaredOnesSaysHowManyTheFileDeclares) {
  // A file with a single plant, to check that the message says \"1 plant\" and not \"1 plants\".
  const TempFile single(R"({"Plants": {"Number of plants": 1, "Descriptions": [
      {"Name": "Only", "Channels": [{"Name": "C", "Points": [
        {"Name": "t", "Type": "Temperature", "Min": 1, "Max": 2}]}]}]}})");
  const struct {
    std::string path;
    const char* declared;
  } cases[] = {{kExample, "3 plants"}, {single.path(), "1 plant"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // 4 is within 1 to 10, so the command line accepts it and only the file can refuse it. That is
    // why the exit code is 1 and no hint about --help follows.
    const Finished run = runLogger({c.path, "--plant", "4", "--quiet"});
    ASSERT_TRUE(run.ending.has_value());
    EXPECT_EQ(run.ending->exitCode, 1);
    EXPECT_EQ(run.err,
              "Command line error: the plant number is illegal\n"
              "plant-logger: there is no plant 4 in " +
                  c.path + ": the file declares " + c.declared + "\n");
  }
}

// The module and plant-logger each read the configuration; a file that changes in between, or
// that another file takes the place of, would give them two plants. The module reports every
// point of the plant it has read (here about 260 KB) on standard error, a pipe the test leaves
// unread: once 60 KB wait in it, the module has read the file and is held in its report, so the
// file changes in between. Nothing is run then, and nothing reaches standard output.
TEST(PlantLoggerTest, AConfigurationThatChangesWhileItIsReadEndsTheRun) {
  // Each of the 4000 points gets a long name and its own number, 0 to 3999, so the report is far
  // larger than a pipe holds and the number 3999 marks its last line. The comma goes before every
  // point but the first, as JSON allows none at the end.
  std::string points;
  for (int i = 0; i < 4000; ++i) {
    if (i != 0) points += ",";
    points += R"({"Name": "a point whose report takes a line of its own )" + std::to_string(i) +
              R"(", "Type": "Temperature", "Min": 1, "Max": 2})";
  }
  const std::string big = R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Name": "Big",
      "Channels": [{"Name": "C", "Points": [)" +
                          points + "]}]}]}}";
  // A valid configuration in its own right, so the run that finds it in place of the first one
  // cannot be failing over its syntax.
  const TempFile other(R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Name": "Other",
      "Channels": [{"Name": "Elsewhere", "Points": [
        {"Name": "x", "Type": "Level", "Min": 1, "Max": 2}]}]}]}})");
  // Both changes have one signature so that the loop can call them alike; the lambdas capture
  // nothing, which lets them convert to a plain function pointer.
  const struct {
    const char* what;
    void (*change)(const std::string& path, const std::string& other);
  } cases[] = {
      {"rewritten in place",
       [](const std::string& path, const std::string&) {
         // Keeps the same file and replaces its contents with JSON that breaks off. The expected
         // message still speaks of a change and not of a syntax error.
         std::ofstream rewritten(path, std::ios::binary | std::ios::trunc);
         rewritten << "{\"Plants\": ";
       }},
      {"another file renamed over it",
       [](const std::string& path, const std::string& replacement) {
         // The copy lies beside the configuration, so the rename stays within one file system and
         // replaces the file in a single step. Afterwards the .new name no longer exists and needs
         // no removal.
         const std::string copy = path + ".new";
         {
           std::ofstream written(copy, std::ios::binary);
           written << contentsOf(replacement);
         }
         ASSERT_EQ(std::rename(copy.c_str(), path.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, since the change destroys its contents.
    TempFile configuration(big);
    Streams streams;
    streams.errorPipe = true;
    Program program({VELQUOR_PLANT_LOGGER, configuration.path(), "--count", "1"}, streams);
    // Must come before the change. A Linux pipe holds 65536 bytes by default, so 60000 can be
    // waiting while the rest of the report, about 200 KB, is still to come. With a much shorter
    // report the module could finish, and plant-logger read the file, before the test changed it.
    ASSERT_TRUE(program.waitForErrorHeld(60000, kDeadline));
    c.change(configuration.path(), other.path());
    const auto ending = program.wait(kDeadline);
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->exitCode, 1);
    const std::string err = program.err();
    // The report of point 3999 and \"Json OK\" show that the module completed its work on the old
    // contents; plant-logger's refusal then follows as the very last line.
    const std::string tail =
        "a point whose report takes a line of its own 3999 Temperature  1 2\n\nJson OK\n"
        "plant-logger: the configuration file " +
        configuration.path() + " changed while it was read\n";
    // Guards the subtraction below: with a shorter text the unsigned difference would wrap around
    // and substr would throw instead of giving a readable failure.
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    EXPECT_EQ(program.out(), "");
  }
}

// An output that is the configuration or the module, by whatever name, is refused before the
// preparation, and the file stays as it was.
TEST(PlantLoggerTest, NeverWritesRecordsOverTheConfigurationOrTheModule) {
  const TempFolder folder;
  const std::string configuration = folder.path("plants.json");
  {
    std::ofstream copy(configuration, std::ios::binary);
    copy << contentsOf(kExample);
  }
  const std::string original = contentsOf(configuration);
  const std::string hardLink = folder.path("hard-link.json");
  const std::string symbolicLink = folder.path("symbolic-link.json");
  const std::string moduleLink = folder.path("module-link.so");
  ASSERT_EQ(::link(configuration.c_str(), hardLink.c_str()), 0);
  ASSERT_EQ(::symlink(configuration.c_str(), symbolicLink.c_str()), 0);
  ASSERT_EQ(::symlink(kModule.c_str(), moduleLink.c_str()), 0);
  const std::string secondPath =
      folder.path() + "/../" + folder.path().substr(folder.path().rfind('/') + 1) + "/plants.json";
  const std::string asConfiguration = ": it is the configuration file " + configuration + "\n";
  const struct {
    const char* what;
    std::vector<std::string> command;
    std::string err;
  } cases[] = {
      {"the same path",
       {VELQUOR_PLANT_LOGGER, configuration, "--output", configuration},
       "plant-logger: refusing to write records to " + configuration + asConfiguration},
      {"a second path",
       {VELQUOR_PLANT_LOGGER, configuration, "--output", secondPath},
       "plant-logger: refusing to write records to " + secondPath + asConfiguration},
      {"a hard link",
       {VELQUOR_PLANT_LOGGER, configuration, "--output", hardLink},
       "plant-logger: refusing to write records to " + hardLink + asConfiguration},
      {"a symbolic link",
       {VELQUOR_PLANT_LOGGER, configuration, "--output", symbolicLink},
       "plant-logger: refusing to write records to " + symbolicLink + asConfiguration},
      {"standard output appended to the configuration",
       {"/bin/sh", "-c", "exec \"$0\" \"$1\" >> \"$1\"", VELQUOR_PLANT_LOGGER, configuration},
       "plant-logger: refusing to write records to standard output" + asConfiguration},
      {"a link to the module",
       {VELQUOR_PLANT_LOGGER, configuration, "--library", kModule, "--output", moduleLink},
       "plant-logger: refusing to write records to " + moduleLink + ": it is the module " +
           kModule + "\n"},
  };
  const std::string module = contentsOf(kModule);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Finished run = runProgram(c.command, kDeadline);
    ASSERT_TRUE(run.ending.has_value());
    EXPECT_EQ(run.ending->exitCode, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(contentsOf(configuration), original);
  }
  EXPECT_EQ(contentsOf(kModule), module);
}

// The output is opened, and emptied, only once the preparation has succeeded.
TEST(PlantLoggerTest, AFailedPreparationLeavesTheOutputFileAsItWas) {
  // JSON that breaks off after its first key, so the preparation fails in the parser.
  const TempFile broken("{\"Plants\": ");
  const struct {
    const char* what;
    std::vector<std::string> arguments;
  } cases[] = {
      {"a plant the file does not declare", {kExample, "--plant", "4"}},
      {"a configuration that is no JSON", {broken.path()}},
      {"a missing configuration", {"/nonexistent/VelquorPlants.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh file with known contents for each case; an output opened for writing too early would
    // come back empty.
    const TempFile records("yesterday's records\n");
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--output", records.path()});
    const Finished run = runLogger(arguments);
    ASSERT_TRUE(run.ending.has_value());
    EXPECT_EQ(run.ending->exitCode, 1);
    EXPECT_EQ(contentsOf(records.path()), "yesterday's records\n");
  }
  // The opposite order of events: the preparation succeeds, and it is the opening of the output
  // that fails, because its folder does not exist. With --quiet the one line about the output is
  // all of standard error.
  const Finished unmade = runLogger({"--output", "/nonexistent/records.csv", "--quiet"});
  ASSERT_TRUE(unmade.ending.has_value());
  EXPECT_EQ(unmade.ending->exitCode, 1);
  EXPECT_EQ(unmade.err,
            "plant-logger: cannot open the output file /nonexistent/records.csv: No such file "
            "or directory\n");
}

// Two outputs that are one file, by any name (a link, standard output appended to it, a file not
// made yet), are refused before either is opened: the file keeps what it held, or is not made.
// The run loads the module but prepares nothing.
TEST(PlantLoggerTest, TwoOutputsThatAreOneFileAreRefusedBeforeEitherIsOpened) {
  const TempFolder folder;
  const std::string kept = folder.path("s.out");
  const std::string symbolicLink = folder.path("s-link");
  const std::string hardLink = folder.path("s-hard");
  const std::string notMade = folder.path("new.out");
  const std::string notMadeElsewhere = folder.path() + "/./new.out";
  const std::string dangling = folder.path("dangling");
  const std::string firstCapture = folder.path("c1.vqc");
  const std::string thirdCapture = folder.path("c3.vqc");
  {
    std::ofstream file(kept);
    file << "keep\n";
  }
  {
    std::ofstream file(firstCapture);
    file << "keep\n";
  }
  ASSERT_EQ(::symlink(kept.c_str(), symbolicLink.c_str()), 0);
  ASSERT_EQ(::link(kept.c_str(), hardLink.c_str()), 0);
  ASSERT_EQ(::symlink(notMade.c_str(), dangling.c_str()), 0);
  ASSERT_EQ(::symlink(firstCapture.c_str(), thirdCapture.c_str()), 0);
  const std::string logger = VELQUOR_PLANT_LOGGER;
  // The logger with arguments and its standard output appended to kept.
  const auto appendingTo = [&](std::vector<std::string> arguments) {
    std::vector<std::string> command{"/bin/sh", "-c", "f=$1; shift; exec \"$0\" \"$@\" >> \"$f\"",
                                     logger, kept};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  };
  const auto withLogger = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), logger);
    return arguments;
  };
  const std::string refusing = "plant-logger: refusing to write the capture to ";
  const struct {
    const char* what;
    std::vector<std::string> command;
    std::string err;
  } cases[] = {
      {"the capture and the output", withLogger({"--record", kept, "--output", kept}),
       refusing + kept + ": it is the output " + kept},
      {"the output and the capture", withLogger({"--output", kept, "--record", kept}),
       refusing + kept + ": it is the output " + kept},
      {"a symbolic link to the output", withLogger({"--record", symbolicLink, "--output", kept}),
       refusing + symbolicLink + ": it is the output " + kept},
      {"a hard link to the capture", withLogger({"--record", kept, "--output", hardLink}),
       refusing + kept + ": it is the output " + hardLink},
      {"a file not made yet, by two names",
       withLogger({"--record", notMade, "--output", notMadeElsewhere}),
       refusing + notMade + ": it is the output " + notMadeElsewhere},
      {"a link to a file not made yet", withLogger({"--record", dangling, "--output", notMade}),
       refusing + dangling + ": it is the output " + notMade},
      {"standard output onto the capture", appendingTo({"--record", kept}),
       refusing + kept + ": it is standard output, which takes the records"},
      {"the capture on standard output onto the output",
       appendingTo({"--record", "-", "--output", kept}),
       refusing + "standard output: it is the output " + kept},
      {"the records and the capture both on standard output",
       withLogger({"--record", "-", "--output", "-"}),
       refusing + "standard output: it takes the records"},
      {"the captures of two plants, one a link to the other",
       withLogger({"--plant", "1,3", "--record", folder.path() + "/c{plant}.vqc"}),
       "plant-logger: refusing to write the capture of plant 3 to " + thirdCapture +
           ": it is the capture of plant 1 " + firstCapture},
      {"two plants in one capture", withLogger({"--plant", "1,3", "--record", kept}),
       "plant-logger: refusing to write the captures of 2 plants to " + kept +
           ": a capture holds one plant; put {plant} in its name"},
      {"two plants in one capture on standard output",
       withLogger({"--plant", "1,3", "--record", "-", "--output", notMade}),
       "plant-logger: refusing to write the captures of 2 plants to standard output: a capture "
       "holds one plant; name a file with {plant} in it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> command = c.command;
    command.insert(command.end(), {"--count", "1", "--quiet"});
    const Finished run = runProgram(command, kDeadline);
    ASSERT_TRUE(run.ending.has_value());
    EXPECT_EQ(run.ending->exitCode, 2);
    EXPECT_EQ(run.err, c.err + "\n");
    EXPECT_EQ(contentsOf(kept), "keep\n");
    EXPECT_EQ(contentsOf(firstCapture), "keep\n");
    EXPECT_NE(::access(notMade.c_str(), F_OK), 0) << "made";
  }
}

// A capture is bytes for a program, not for a terminal to show.
TEST(PlantLoggerTest, RefusesToWriteACaptureToATerminal) {
  // Runs with a terminal in place of a file or pipe. The terminal turns each newline of the output
  // into a carriage return and a newline, hence the \\r\\n in the expected text.
  TerminalProgram program({VELQUOR_PLANT_LOGGER, "--record", "-", "--quiet"});
  EXPECT_TRUE(program.waitFor(
      "plant-logger: refusing to write the capture to standard output: it is a terminal\r\n",
      kDeadline))
      << program.output();
  const auto ending = program.wait(kDeadline);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->exitCode, 2);
}

TEST(PlantLoggerTest, ChecksEveryPlantOfTheBundledExample) {
  // The command below names no configuration, so the path in the first line also shows which file
  // is used by default: VelquorPlants.txt in the logger's own folder.
  const std::string verdicts = std::string("Check of ") + VELQUOR_LOGGER_DIR +
                               "/VelquorPlants.txt:\n"
                               "Plant 1 \"Boiler house\": OK, 6 channels, 21 points\n"
                               "Plant 2 \"Water treatment line\": OK, 3 channels, 10 points\n"
                               "Plant 3 \"Mixing tank\": OK, 2 channels, 8 points\n";
  const Finished run = runLogger({"--check"});
  ASSERT_TRUE(run.ending.has_value());
  EXPECT_EQ(run.ending->exitCode, 0);
  // Standard output holds the verdicts only; the module's report of each of the three
  // preparations goes to standard error.
  EXPECT_EQ(run.out, verdicts);
  EXPECT_EQ(countOf(run.err, "SetVelquorPlantEmulator started\n"), 3u);
  EXPECT_EQ(countOf(run.err, "Json OK\n"), 3u);
  // rfind with position 0 can match only at the very start, so this asks whether the text begins
  // with the module's report.
  EXPECT_EQ(run.err.rfind("SetVelquorPlantEmulator started\nController created\nOpening file ", 0),
            0u);

  // With --quiet the module's reports disappear while the verdicts stay the same: they are the
  // result of a check, not messages about its progress.
  const Finished quiet = runLogger({"--check", "--quiet"});
  ASSERT_TRUE(quiet.ending.has_value());
  EXPECT_EQ(quiet.ending->exitCode, 0);
  EXPECT_EQ(quiet.out, verdicts);
  EXPECT_EQ(quiet.err, "");
}

TEST(PlantLoggerTest, CheckGivesTheModuleFailuresAndWarnsAboutUnknownTypes) {
  // One file with several things to report: two unknown types in a plant that is otherwise usable,
  // a plant without channels, and a declared count of 3 with only 2 descriptions. The unknown
  // types bring warnings only, so plant 1 is still OK, and the check goes on to plant 3 after
  // plant 2 has failed.
  const TempFile configuration(R"({"Plants": {"Number of plants": 3, "Descriptions": [
      {"Name": "Good", "Channels": [{"Name": "C", "Points": [
        {"Name": "t", "Type": "Temperature", "Min": 1, "Max": 2},
        {"Name": "m", "Type": "Mystery", "Min": 1, "Max": 2},
        {"Name": "f", "Type": "Flow Speed", "Min": 1, "Max": 2}]}]},
      {"Name": "Empty", "Channels": []}
  ]}})");
  const Finished run = runLogger({"--check", configuration.path(), "--quiet"});
  ASSERT_TRUE(run.ending.has_value());
  EXPECT_EQ(run.ending->exitCode, 1);
  EXPECT_EQ(run.out,
            "Check of " + configuration.path() +
                ":\n"
                "Plant 1 \"Good\": OK, 1 channel, 3 points\n"
                "Plant 2: Fatal error: parsing of Empty failed\n"
                "Plant 3: Fatal error: configuration file VelquorPlants.txt describes 2 plants, "
                "fewer than the plant number 3\n");
  // The places count from 0 while plants count from 1: Descriptions/0 is plant 1, and Points/1 is
  // its second point, the one named \"m\".
  EXPECT_EQ(run.err,
            "plant-logger: plant 2 \"Empty\" has no channel\n"
            "plant-logger: warning: plant 1: /Plants/Descriptions/0/Channels/0/Points/1/Type: the "
            "type \"Mystery\" is not one of the eleven types; it is emulated as a real (8-byte "
            "double)\n"
            "plant-logger: warning: plant 1: /Plants/Descriptions/0/Channels/0/Points/2/Type: the "
            "type \"Flow Speed\" is not one of the eleven types; it is emulated as a real (8-byte "
            "double)\n"
            "plant-logger: warning: /Plants/Descriptions: \"Descriptions\" has 2 entries but "
            "\"Number of plants\" is 3; the module refuses the plants that have no description\n");
}

TEST(PlantLoggerTest, CheckOfAFileThatIsNoJsonGivesTheModuleText) {
  const struct {
    const char* contents;
    const char* where;  // after the module's text, the place and the reason
  } cases[] = {{"not json", ":1:1: unknown word 'not' (JSON's words are true, false and null)\n"},
               {"", ":1:1: no value: the text is empty\n"}};
  for (const auto& [contents, where] : cases) {
    SCOPED_TRACE(contents);
    const TempFile configuration(contents);
    const Finished run = runLogger({"--check", configuration.path(), "--quiet"});
    ASSERT_TRUE(run.ending.has_value());
    EXPECT_EQ(run.ending->exitCode, 1);
    EXPECT_EQ(run.out, "Check of " + configuration.path() +
                           ":\nPlant 1: Fatal error: parsing of configuration file "
                           "VelquorPlants.txt failed\n");
    // The line begins with the file's path and the place in it, without the usual \"plant-logger:
    // \" in front.
    EXPECT_EQ(run.err, configuration.path() + where);
  }
}

// A count past what 32 bits hold is said as the file writes it, not as a saturated number.
TEST(PlantLoggerTest, CheckSaysTheDeclaredCountAsTheFileWritesIt) {
  // 2147483648 is 2^31, one more than a signed 32-bit number holds, so the module's reading of it
  // stops at 2147483647. The first warning gives the value in plain digits, so 1e3 becomes 1000
  // there, while the second quotes the file's own spelling and adds the module's reading only
  // where the two differ in writing; 12 needs no such addition.
  const struct {
    const char* count;
    const char* said;
    const char* read;  // by the lint
  } cases[] = {
      {"2147483648", "2147483648 plants", "2147483648, which the module reads as 2147483647"},
      {"12", "12 plants", "12"},
      {"1e3", "1000 plants", "1e3, which the module reads as 1000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const TempFile configuration(std::string(R"({"Plants": {"Number of plants": )") + c.count +
                                 R"(, "Descriptions": []}})");
    const Finished run = runLogger({"--check", configuration.path(), "--quiet"});
    ASSERT_TRUE(run.ending.has_value());
    EXPECT_EQ(run.ending->exitCode, 1);
    EXPECT_EQ(run.err, std::string("plant-logger: warning: the file declares ") + c.said +
                           "; plant numbers above 10 cannot be emulated\n"
                           "plant-logger: warning: /Plants/Descriptions: \"Descriptions\" has 0 "
                           "entries but \"Number of plants\" is " +
                           c.read + "; the module refuses the plants that have no description\n");
    // Plants 1 to 10 are tried, and the module refuses each.
    EXPECT_EQ(countOf(run.out, ": Fatal error: "), 10u) << run.out;
  }
}

TEST(PlantLoggerTest, CheckOntoAFullDiskSaysWhereAndWhy) {
  // /dev/full can be opened like any file, but every write to it fails for lack of space. The
  // shell is there only for the redirection, and exec passes the logger's own ending through.
  const Finished run =
      runProgram({"/bin/sh", "-c", "exec \"$0\" --check --quiet > /dev/full", VELQUOR_PLANT_LOGGER},
                 kDeadline);
  ASSERT_TRUE(run.ending.has_value());
  EXPECT_TRUE(run.ending->exited);
  EXPECT_EQ(run.ending->exitCode, 1);
  EXPECT_EQ(run.err, "plant-logger: cannot write to standard output: No space left on device\n");
}

// A reader that is gone before the first verdict: no error text, and the status of a broken
// pipe (killed by SIGPIPE).
TEST(PlantLoggerTest, CheckIntoAPipeWithoutReaderEndsQuietly) {
  // Standard output becomes a pipe that has no reader, so the first verdict written to it raises
  // SIGPIPE.
  Streams streams;
  streams.outputPipe = true;
  streams.outputUnread = true;
  Program program({VELQUOR_PLANT_LOGGER, "--check", "--quiet"}, streams);
  const auto ending = program.wait(kDeadline);
  ASSERT_TRUE(ending.has_value());
  // Death by the signal itself, not an exit code that imitates it: a shell or parent process then
  // sees the same ending as for other programs whose reader has gone.
  EXPECT_FALSE(ending->exited);
  EXPECT_EQ(ending->signal, SIGPIPE);
  EXPECT_EQ(program.err(), "");
}

}  // namespace
}  // namespace velquor::testing
