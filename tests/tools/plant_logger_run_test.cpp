// plant-logger running the emulator as a user runs it: five packets in each format, parsed back
// and held to the bundled configuration; the stops by signal, duration and keys. The module
// waits 0 to 3000 ms before each packet, so these tests are slow and every wait is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"
#include "support/json_tree.h"
#include "support/temp_file.h"
#include "velquor/packet_decoder.h"

namespace velquor::testing {
namespace {

using std::chrono::milliseconds;

// Five packets take at most 5 x 3 s, and the stop up to one more.
constexpr milliseconds kFivePackets{25000};
constexpr milliseconds kPacket{5000};
// The run's end after a stop: at most one more packet of the worker (3 s), with a margin; a user
// waits no longer than about 4 s.
constexpr milliseconds kStop{4500};

const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
const std::regex kSummary(
    R"(Summary: 5 packets, (\d+) values, (\d+) bytes, mean interval \d+\.\d{3} s, longest interval \d+\.\d{3} s)");

std::vector<std::string> loggerWith(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), VELQUOR_PLANT_LOGGER);
  return arguments;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

PlantDescription boilerHouse() { return loadPlantDescription(VELQUOR_EXAMPLE_CONFIG, 1); }

const PointDescription* findPoint(const PlantDescription& plant, const std::string& channel,
                                  const std::string& point) {
  for (const ChannelDescription& c : plant.channels) {
    if (c.name != channel) continue;
    for (const PointDescription& p : c.points) {
      if (p.name == point) return &p;
    }
  }
  return nullptr;
}

// A value as a logger prints it: within the point's range, and whole for an integer type.
void expectPlausible(const PlantDescription& plant, const std::string& channel,
                     const std::string& point, const std::string& type, double value) {
  const PointDescription* described = findPoint(plant, channel, point);
  ASSERT_NE(described, nullptr) << channel << " / " << point;
  EXPECT_EQ(type, described->type);
  EXPECT_GE(value, described->min) << point;
  EXPECT_LE(value, described->max) << point;
  if (valueWidth(type) == 4) {
    EXPECT_EQ(value, std::trunc(value)) << point;
  }
}

// Runs --count 5 in a format and returns standard output, the records (from --output FILE when
// toFile) and the summary's value and byte counts.
struct FiveRun {
  std::string out;
  std::string records;
  long values = -1;
  long bytes = -1;
};

FiveRun runFive(const std::string& format, bool toFile) {
  const TempFile output("");
  std::vector<std::string> arguments{VELQUOR_EXAMPLE_CONFIG, "--count", "5", "--format", format};
  if (toFile) {
    arguments.push_back("--output");
    arguments.push_back(output.path());
  }
  Program program(loggerWith(arguments));
  const auto ending = program.wait(kFivePackets);
  FiveRun run;
  EXPECT_TRUE(ending.has_value()) << "still running: " << program.err();
  if (!ending) return run;
  EXPECT_TRUE(ending->exited);
  EXPECT_EQ(ending->exitCode, 0) << program.err();
  run.out = program.out();
  std::ifstream file(output.path());
  std::ostringstream records;
  records << file.rdbuf();
  run.records = toFile ? records.str() : run.out;
  std::smatch summary;
  const std::string err = program.err();
  EXPECT_TRUE(std::regex_search(err, summary, kSummary)) << err;
  if (!summary.empty()) {
    run.values = std::stol(summary[1]);
    run.bytes = std::stol(summary[2]);
  }
  return run;
}

TEST(PlantLoggerRunTest, CountFiveAsATable) {
  const FiveRun run = runFive("table", false);
  const std::regex header(R"((\S+)  packet (\d+)  (\d+) bytes  (\d+) channels?)");
  int packets = 0;
  long bytes = 0;
  long values = 0;
  for (const std::string& line : linesOf(run.out)) {
    std::smatch match;
    if (std::regex_match(line, match, header)) {
      ++packets;
      EXPECT_TRUE(std::regex_match(match[1].str(), kTime)) << line;
      EXPECT_EQ(std::stoi(match[2]), packets);
      bytes += std::stol(match[3]);
      // The first four packets of a run carry every channel.
      if (packets <= 4) {
        EXPECT_EQ(match[4], "6") << line;
      }
    } else if (line.rfind("    ", 0) == 0 && packets > 0) {
      ++values;
    }
  }
  EXPECT_EQ(packets, 5);
  EXPECT_EQ(bytes, run.bytes);
  EXPECT_EQ(values, run.values);
  // The module's lines stay on standard output, before the records.
  EXPECT_LT(run.out.find("DLL starts to run\n"), run.out.find("  packet 1  "));
}

TEST(PlantLoggerRunTest, CountFiveAsJsonLines) {
  const FiveRun run = runFive("jsonl", false);
  const PlantDescription plant = boilerHouse();
  int packets = 0;
  long bytes = 0;
  long values = 0;
  for (const std::string& line : linesOf(run.out)) {
    if (line.empty() || line[0] != '{') continue;  // the module's own lines
    SCOPED_TRACE(line);
    std::string error;
    const Json record = Json::parse(line, error);
    ASSERT_TRUE(error.empty()) << error;
    ++packets;
    EXPECT_TRUE(std::regex_match(record["time"].stringValue(), kTime));
    EXPECT_EQ(record["packet"].intValue(), packets);
    bytes += record["bytes"].intValue();
    const std::vector<Json> channels = record["channels"].arrayItems();
    if (packets <= 4) {
      EXPECT_EQ(channels.size(), 6u);
    }
    ASSERT_FALSE(channels.empty());
    for (const Json& channel : channels) {
      const std::vector<Json> points = channel["points"].arrayItems();
      ASSERT_FALSE(points.empty());
      for (const Json& point : points) {
        ++values;
        ASSERT_TRUE(point["value"].isNumber());
        expectPlausible(plant, channel["name"].stringValue(), point["name"].stringValue(),
                        point["type"].stringValue(), point["value"].numberValue());
      }
    }
  }
  EXPECT_EQ(packets, 5);
  EXPECT_EQ(bytes, run.bytes);
  EXPECT_EQ(values, run.values);
}

TEST(PlantLoggerRunTest, CountFiveAsCsvIntoAFile) {
  const FiveRun run = runFive("csv", true);
  const PlantDescription plant = boilerHouse();
  const std::vector<std::string> rows = linesOf(run.records);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "time,packet,channel,point,type,value");
  int lastPacket = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    SCOPED_TRACE(rows[r]);
    std::vector<std::string> fields;
    std::istringstream row(rows[r]);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_TRUE(std::regex_match(fields[0], kTime));
    const int packet = std::stoi(fields[1]);
    EXPECT_TRUE(packet == lastPacket || packet == lastPacket + 1);
    lastPacket = packet;
    std::size_t used = 0;
    const double value = std::stod(fields[5], &used);
    EXPECT_EQ(used, fields[5].size());
    expectPlausible(plant, fields[2], fields[3], fields[4], value);
  }
  EXPECT_EQ(lastPacket, 5);
  EXPECT_EQ(static_cast<long>(rows.size()) - 1, run.values);
  // With --output the records stay out of standard output.
  EXPECT_EQ(run.out.find("time,packet"), std::string::npos);
}

struct StopSignal {
  const char* name;
  int number;
};

void PrintTo(const StopSignal& stopSignal, std::ostream* out) { *out << stopSignal.name; }

class PlantLoggerSignalTest : public ::testing::TestWithParam<StopSignal> {};

TEST_P(PlantLoggerSignalTest, StopsCleanlyThroughTheStopProtocol) {
  Program program(loggerWith({VELQUOR_EXAMPLE_CONFIG}));
  ASSERT_TRUE(program.waitForOut("  packet 1  ", kPacket)) << program.err();
  const auto sent = std::chrono::steady_clock::now();
  program.signal(GetParam().number);
  const auto ending = program.wait(kStop);
  ASSERT_TRUE(ending.has_value()) << "still running " << kStop.count() << " ms after the signal";
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kStop);
  EXPECT_TRUE(ending->exited);
  EXPECT_EQ(ending->exitCode, 0);
  const std::string err = program.err();
  EXPECT_NE(err.find("plant-logger: interrupted; stopping\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Summary: "), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Signals, PlantLoggerSignalTest,
                         ::testing::Values(StopSignal{"SIGINT", SIGINT},
                                           StopSignal{"SIGTERM", SIGTERM}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(PlantLoggerRunTest, StopsAfterTheDuration) {
  const auto started = std::chrono::steady_clock::now();
  Program program(loggerWith({VELQUOR_EXAMPLE_CONFIG, "--duration", "1.5"}));
  const auto ending = program.wait(milliseconds(1500) + kStop + milliseconds(1000));
  ASSERT_TRUE(ending.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(1500));
  EXPECT_EQ(ending->exitCode, 0) << program.err();
  EXPECT_NE(program.err().find("Summary: "), std::string::npos);
}

TEST(PlantLoggerRunTest, KeysPauseResumeAndStopInATerminal) {
  TerminalProgram terminal(loggerWith({VELQUOR_EXAMPLE_CONFIG}));
  ASSERT_TRUE(terminal.waitFor("plant-logger: keys: p pause, r resume, q stop", kPacket));
  ASSERT_TRUE(terminal.waitFor("  packet 1  ", kPacket)) << terminal.output();

  terminal.type("p");
  ASSERT_TRUE(terminal.waitFor("plant-logger: paused; r resumes, q stops", milliseconds(1000)));
  // A packet already under way may still come; then nothing while paused.
  terminal.readFor(milliseconds(3500));
  const std::size_t beforeQuiet = countOf(terminal.output(), "  packet ");
  terminal.readFor(milliseconds(2500));
  EXPECT_EQ(countOf(terminal.output(), "  packet "), beforeQuiet) << "a packet during the pause";

  const std::size_t resumedAt = terminal.output().size();
  terminal.type("r");
  ASSERT_TRUE(terminal.waitFor("plant-logger: resumed", milliseconds(1000), resumedAt));
  ASSERT_TRUE(terminal.waitFor("  packet ", kPacket + milliseconds(1000), resumedAt));

  terminal.type("q");
  const auto sent = std::chrono::steady_clock::now();
  const auto ending = terminal.wait(kStop);
  ASSERT_TRUE(ending.has_value()) << terminal.output();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kStop);
  EXPECT_EQ(ending->exitCode, 0);
  EXPECT_NE(terminal.output().find("plant-logger: stopping"), std::string::npos);
  EXPECT_NE(terminal.output().find("Summary: "), std::string::npos);
}

}  // namespace
}  // namespace velquor::testing
