// plant-logger running the emulator as a user runs it: five packets in each format, parsed back
// and held to the bundled configuration; names no format may break; the stops by signal,
// duration, keys from a terminal and from a pipe, a full disk and a reader that goes away.
// plant-logger loads the test module whose random waits before each packet last 0 to 100 ms
// instead of the shipped 0 to 3000 ms (tests/host/short_wait_module.cpp); its packets, texts,
// pause poll and stop are the shipped module's. The deadlines still allow for the shipped waits,
// and a passing test never waits them out; the few fixed waits (a pause kept quiet, a signal that
// must change nothing) are sized to the short ones. A case that needs the shipped pace says why.
// Standard input is /dev/null unless a test says otherwise: its end at once changes nothing, or no
// run here would reach its packets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "program.h"
#include "support/temp_file.h"
#include "support/waiting.h"
#include "support/wake_up_lateness.h"
#include "velquor/capture.h"
#include "velquor/packet_decoder.h"

namespace velquor::testing {
namespace {

using std::chrono::milliseconds;

// Waits for packets guard against a hang only: five packets take at most 5 x 3 s, and the stop
// up to one more, but a busy machine may take longer.
constexpr milliseconds kFivePackets = kHangGuard;
constexpr milliseconds kPacket = kHangGuard;
// One more packet of the test module after an option's stop, as a bound: its waits are short,
// but a calendar second whose selection is empty gives none.
constexpr milliseconds kOneMorePacket{5000};
// The run's end after a stop: at most one more packet of the worker (3 s), with a margin; a user
// waits no longer than about 4 s. A test waits for the end with kHangGuard, and asserts this
// bound plus the wake-up lateness of the machine it runs on (support/wake_up_lateness.h).
constexpr milliseconds kStop{4500};
// Over the test module a stop has ended the run well within this: one short wait (100 ms), a turn
// of plant-logger's main loop (100 ms) and the process's exit.
constexpr milliseconds kWellAfterAStop{1500};
// The wake-ups from a stop to the test's sight of the end: the signal's handler or the key's
// reader, the main loop, the worker, the writer, the process's exit and the test's wait.
constexpr int kStopWakeUps = 6;

const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
const std::regex kSummary(
    R"(Summary: 5 packets, (\d+) values, (\d+) bytes, mean interval \d+\.\d{3} s, longest interval \d+\.\d{3} s\n)");

// plant-logger over the test module, with arguments.
std::vector<std::string> loggerWith(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(),
                   {VELQUOR_PLANT_LOGGER, "--library", VELQUOR_SHORT_WAIT_MODULE});
  return arguments;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

PlantDescription boilerHouse() { return loadPlantDescription(VELQUOR_EXAMPLE_CONFIG, 1); }

std::optional<PointView> findPoint(const PlantDescription& plant, const std::string& channel,
                                   const std::string& point) {
  for (const ChannelView c : plant.getChannels()) {
    if (c.getName() != channel) continue;
    for (const PointView p : c.getPoints()) {
      if (p.getName() == point) return p;
    }
  }
  return std::nullopt;
}

// A value as a logger prints it: within the point's range, and whole for an integer type.
void expectPlausible(const PlantDescription& plant, const std::string& channel,
                     const std::string& point, const std::string& type, double value) {
  const std::optional<PointView> described = findPoint(plant, channel, point);
  ASSERT_TRUE(described.has_value()) << channel << " / " << point;
  EXPECT_EQ(type, described->getType());
  EXPECT_GE(value, described->getMin()) << point;
  EXPECT_LE(value, described->getMax()) << point;
  if (valueWidth(type) == 4) {
    EXPECT_EQ(value, std::trunc(value)) << point;
  }
}

// Polls condition until it holds or deadline has passed.
template <typename Condition>
bool waitUntil(Condition condition, milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// A line that Boost.JSON's default (strict) options accept; a failure names the line.
boost::json::object strictJson(const std::string& line) {
  boost::json::error_code error;
  boost::json::value value = boost::json::parse(line, error);
  EXPECT_FALSE(error) << error.message() << ": " << line;
  if (error || !value.is_object()) return {};
  return value.as_object();
}

// A time after 1970 in nanoseconds, as the records spell it: 2024-05-01T10:15:30.123Z.
std::string isoTimeOf(std::int64_t nanoseconds) {
  const auto clock = static_cast<std::time_t>(nanoseconds / 1'000'000'000);
  std::tm utc{};
  ::gmtime_r(&clock, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(nanoseconds / 1'000'000 % 1000));
  return text;
}

// Rows of RFC 4180 CSV text: quoted fields may hold commas, quotes (doubled) and line ends.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
    } else {
      field += c;
    }
  }
  EXPECT_FALSE(quoted) << "a quoted field never ends";
  EXPECT_TRUE(row.empty() && field.empty()) << "the last row has no line end";
  return rows;
}

// Runs --count 5 in a format and returns standard output, the records (from --output FILE when
// toFile) and the summary's value and byte counts.
struct FiveRun {
  std::string out;
  std::string err;
  std::string records;
  long values = -1;
  long bytes = -1;
};

FiveRun runFive(const std::string& format, const std::string& output) {
  const TempFile file("");
  std::vector<std::string> arguments{VELQUOR_EXAMPLE_CONFIG, "--count", "5", "--format", format};
  if (!output.empty()) {
    arguments.push_back("--output");
    arguments.push_back(output == "FILE" ? file.path() : output);
  }
  Program program(loggerWith(arguments));
  const auto ending = program.wait(kFivePackets);
  FiveRun run;
  EXPECT_TRUE(ending.has_value()) << "still running: " << program.err();
  if (!ending) return run;
  EXPECT_TRUE(ending->exited);
  EXPECT_EQ(ending->exitCode, 0) << program.err();
  run.out = program.out();
  run.err = program.err();
  std::ifstream written(file.path());
  std::ostringstream records;
  records << written.rdbuf();
  run.records = output == "FILE" ? records.str() : run.out;
  std::smatch summary;
  EXPECT_TRUE(std::regex_search(run.err, summary, kSummary)) << run.err;
  if (!summary.empty()) {
    run.values = std::stol(summary[1]);
    run.bytes = std::stol(summary[2]);
  }
  // The module's own lines reach standard error unchanged, and never the records.
  EXPECT_NE(run.err.find("SetVelquorPlantEmulator started\nController created\n"),
            std::string::npos);
  EXPECT_NE(run.err.find("\nJson OK\nDLL starts to run\n"), std::string::npos);
  EXPECT_EQ(run.records.find("DLL starts to run"), std::string::npos);
  return run;
}

TEST(PlantLoggerRunTest, CountFiveAsATable) {
  const FiveRun run = runFive("table", "");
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
    } else {
      // Standard output holds records only: a header, a channel or a point.
      EXPECT_TRUE(line.rfind("  ", 0) == 0 && packets > 0) << line;
    }
  }
  EXPECT_EQ(packets, 5);
  EXPECT_EQ(bytes, run.bytes);
  EXPECT_EQ(values, run.values);
}

// --output - is standard output; every line of it is a record that a strict parser reads.
TEST(PlantLoggerRunTest, CountFiveAsJsonLinesOnStandardOutput) {
  const FiveRun run = runFive("jsonl", "-");
  const PlantDescription plant = boilerHouse();
  int packets = 0;
  long bytes = 0;
  long values = 0;
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  for (const std::string& line : linesOf(run.out)) {
    SCOPED_TRACE(line);
    const boost::json::object record = strictJson(line);
    ASSERT_FALSE(record.empty());
    ++packets;
    EXPECT_TRUE(std::regex_match(std::string(record.at("time").as_string()), kTime));
    EXPECT_EQ(record.at("packet").as_int64(), packets);
    bytes += record.at("bytes").as_int64();
    EXPECT_EQ(record.at("plant").as_string(), "Boiler house");
    EXPECT_EQ(record.at("plant_number").as_int64(), 1);
    // "plant" right after "bytes", and its number after it.
    EXPECT_NE(line.find(",\"plant\":\"Boiler house\",\"plant_number\":1,\"channels\":["),
              std::string::npos);
    // The same moment as "time".
    EXPECT_EQ(isoTimeOf(record.at("time_ns").as_int64()), record.at("time").as_string());
    const boost::json::array& channels = record.at("channels").as_array();
    if (packets <= 4) {
      EXPECT_EQ(channels.size(), 6u);
    }
    ASSERT_FALSE(channels.empty());
    for (const boost::json::value& channel : channels) {
      const boost::json::array& points = channel.at("points").as_array();
      ASSERT_FALSE(points.empty());
      for (const boost::json::value& point : points) {
        ++values;
        const boost::json::value& value = point.at("value");
        ASSERT_TRUE(value.is_number());
        expectPlausible(plant, std::string(channel.at("name").as_string()),
                        std::string(point.at("name").as_string()),
                        std::string(point.at("type").as_string()), value.to_number<double>());
      }
    }
  }
  EXPECT_EQ(packets, 5);
  EXPECT_EQ(bytes, run.bytes);
  EXPECT_EQ(values, run.values);
}

// The names of descriptor 1 are standard output too, not the descriptor plant-logger has pointed
// at standard error (or at nothing with --quiet) for the module's lines.
TEST(PlantLoggerRunTest, TheNamesOfStandardOutputAreStandardOutput) {
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    Program program(loggerWith({VELQUOR_EXAMPLE_CONFIG, "--count", "1", "--format", "jsonl",
                                "--output", name, "--quiet"}));
    const auto ending = program.wait(kPacket + kStop);
    ASSERT_TRUE(ending.has_value()) << program.err();
    EXPECT_EQ(ending->exitCode, 0) << program.err();
    const std::vector<std::string> lines = linesOf(program.out());
    ASSERT_EQ(lines.size(), 1u) << program.out();
    EXPECT_EQ(strictJson(lines[0]).at("packet").as_int64(), 1);
    EXPECT_EQ(program.err().find("Summary: 1 packet, "), 0u) << program.err();
  }
}

TEST(PlantLoggerRunTest, CountFiveAsCsvIntoAFile) {
  const FiveRun run = runFive("csv", "FILE");
  const PlantDescription plant = boilerHouse();
  const std::vector<std::vector<std::string>> rows = csvRows(run.records);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "packet", "channel", "point", "type",
                                               "value", "plant_number", "time_ns"}));
  int lastPacket = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& fields = rows[r];
    ASSERT_EQ(fields.size(), 8u) << "row " << r;
    EXPECT_EQ(fields[6], "1");
    EXPECT_EQ(isoTimeOf(std::stoll(fields[7])), fields[0]);
    SCOPED_TRACE(fields[0] + "," + fields[1] + "," + fields[3]);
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
  EXPECT_EQ(run.out, "");
}

// A plant whose names hold what breaks careless formats: a line end, a tab, quotes, commas, a
// NUL, a right-to-left override, wide characters, and bytes that are no UTF-8 (the plant's own
// name among them).
constexpr const char* kHostileConfiguration =
    "{\"Plants\": {\"Number of plants\": 1, \"Descriptions\": [{\"Name\": \"Kessel \xe4\", "
    "\"Channels\": [{\"Name\": \"Line\\nTwo, \\\"q\\\"\", \"Points\": ["
    "{\"Name\": \"T\\t1,\\\"x\\\"\", \"Type\": \"Temperature\", \"Min\": 1, \"Max\": 2},"
    "{\"Name\": \"\xe4\xb8\xad\xe6\x96\x87\\u202e\", \"Type\": \"Level\", \"Min\": 1, \"Max\": 9},"
    "{\"Name\": \"caf\xe9\\r\\n\", \"Type\": \"pH\", \"Min\": 1, \"Max\": 2}]}]}]}}";

class PlantLoggerNamesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PlantLoggerNamesTest, AnyNameLeavesTheRecordsWellFormed) {
  const TempFile configuration(kHostileConfiguration);
  const std::string format = GetParam();
  Program program(
      loggerWith({configuration.path(), "--count", "1", "--format", format, "--quiet"}));
  const auto ending = program.wait(kPacket + kStop);
  ASSERT_TRUE(ending.has_value()) << program.err();
  ASSERT_EQ(ending->exitCode, 0) << program.err();
  const std::string out = program.out();
  // The first packet of a run carries every point.
  if (format == "jsonl") {
    ASSERT_EQ(linesOf(out).size(), 1u) << out;
    const boost::json::object record = strictJson(linesOf(out)[0]);
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.at("plant").as_string(), "Kessel \xef\xbf\xbd");
    EXPECT_EQ(record.at("plant_bytes").as_string(), "4b657373656c20e4");
    const boost::json::object& channel = record.at("channels").at(0).as_object();
    EXPECT_EQ(channel.at("name").as_string(), "Line\nTwo, \"q\"");
    const boost::json::array& points = channel.at("points").as_array();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].at("name").as_string(), "T\t1,\"x\"");
    EXPECT_EQ(points[1].at("name").as_string(), "\xe4\xb8\xad\xe6\x96\x87\xe2\x80\xae");
    EXPECT_EQ(points[2].at("name").as_string(), "caf\xef\xbf\xbd\r\n");
    EXPECT_EQ(points[2].at("name_bytes").as_string(), "636166e90d0a");
  } else if (format == "csv") {
    const std::vector<std::vector<std::string>> rows = csvRows(out);
    ASSERT_EQ(rows.size(), 4u) << out;
    const char* const names[] = {"T\t1,\"x\"", "\xe4\xb8\xad\xe6\x96\x87\xe2\x80\xae",
                                 "caf\xe9\r\n"};
    for (std::size_t r = 1; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), 8u) << "row " << r;
      EXPECT_EQ(rows[r][2], "Line\nTwo, \"q\"");
      EXPECT_EQ(rows[r][3], names[r - 1]);
    }
  } else {
    // One header, one channel and three point lines; no control character but the line ends,
    // the names spelt out.
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_EQ(lines.size(), 5u) << out;
    for (const std::string& line : lines) {
      for (const char c : line) {
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
      }
    }
    EXPECT_EQ(lines[1], "  Line\\nTwo, \"q\"");
    EXPECT_EQ(lines[2].rfind("    T\\t1,\"x\"     Temperature  ", 0), 0u) << lines[2];
    // Names padded to the widest, caf\xe9\r\n in 11 columns; the wide characters take two
    // columns each.
    EXPECT_EQ(lines[3].rfind("    \xe4\xb8\xad\xe6\x96\x87\\u202e   Level        ", 0), 0u)
        << lines[3];
    EXPECT_EQ(lines[4].rfind("    caf\\xe9\\r\\n  pH           ", 0), 0u) << lines[4];
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlantLoggerNamesTest, ::testing::Values("table", "jsonl", "csv"),
                         [](const auto& tested) { return std::string(tested.param); });

// One way a run is stopped: a signal, the key q on a line of standard input, or an option; the
// notice it gives first (none for an option) and the exit status it ends with.
struct Stop {
  const char* name;
  std::vector<std::string> options;
  int signal;          // sent once the first record is in the file; 0: none
  const char* key;     // written to standard input then; nullptr: none
  const char* notice;  // plant-logger's line before the summary; nullptr: none
  int exitCode;
  std::size_t records;  // how many the file holds at the end; 0: any
};

void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }

class PlantLoggerStopTest : public ::testing::TestWithParam<Stop> {};

// The stop goes through the stop protocol; the file holds whole records only, each flushed as
// it came (the test sees the first before it stops the run); the summary comes; then the status.
TEST_P(PlantLoggerStopTest, StopsThroughTheStopProtocolWithWholeRecords) {
  const WakeUpLateness lateness;
  const Stop& stop = GetParam();
  const TempFile records("");
  std::vector<std::string> arguments{VELQUOR_EXAMPLE_CONFIG, "--format", "jsonl", "--output",
                                     records.path(),         "--quiet"};
  arguments.insert(arguments.end(), stop.options.begin(), stop.options.end());
  Streams streams;
  streams.inputPipe = true;
  Program program(loggerWith(arguments), streams);
  ASSERT_TRUE(waitUntil([&] { return !contentsOf(records.path()).empty(); }, kPacket))
      << program.err();
  const auto sent = std::chrono::steady_clock::now();
  if (stop.signal != 0) program.signal(stop.signal);
  if (stop.key != nullptr) program.input(stop.key);
  // An option's stop may wait for one more packet, or for the rest of the duration.
  const milliseconds deadline =
      stop.signal != 0 || stop.key != nullptr ? kStop : kOneMorePacket + kStop;
  const auto ending = program.wait(kHangGuard);
  ASSERT_TRUE(ending.has_value()) << "still running " << kHangGuard.count() << " ms later";
  EXPECT_LT(std::chrono::steady_clock::now() - sent, deadline + lateness.margin(kStopWakeUps));
  EXPECT_TRUE(ending->exited);
  EXPECT_EQ(ending->exitCode, stop.exitCode) << program.err();
  const std::string err = program.err();
  const std::string notice =
      stop.notice == nullptr ? "" : std::string("plant-logger: ") + stop.notice + "\n";
  EXPECT_EQ(err.find(notice + "Summary: "), 0u) << err;
  const std::string text = contentsOf(records.path());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = linesOf(text);
  for (const std::string& line : lines) EXPECT_FALSE(strictJson(line).empty());
  if (stop.records != 0) {
    EXPECT_EQ(lines.size(), stop.records);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, PlantLoggerStopTest,
    ::testing::Values(Stop{"SIGINT", {}, SIGINT, nullptr, "interrupted; stopping", 130, 0},
                      Stop{"SIGTERM", {}, SIGTERM, nullptr, "terminated; stopping", 143, 0},
                      Stop{"SIGHUP", {}, SIGHUP, nullptr, "hung up; stopping", 129, 0},
                      Stop{"KeyQ", {}, 0, "q\n", "stopping", 0, 0},
                      Stop{"Count", {"--count", "2"}, 0, nullptr, nullptr, 0, 2},
                      Stop{"Duration", {"--duration", "0.5"}, 0, nullptr, nullptr, 0, 0}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A shell starts a background job with SIGINT ignored, so that Ctrl-C at the terminal leaves
// the job running; plant-logger keeps it so, and SIGTERM still stops it.
TEST(PlantLoggerRunTest, AnInheritedIgnoredInterruptStaysIgnored) {
  const TempFile records("");
  Program program({"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\"", VELQUOR_PLANT_LOGGER,
                   "--library", VELQUOR_SHORT_WAIT_MODULE, VELQUOR_EXAMPLE_CONFIG, "--format",
                   "jsonl", "--output", records.path(), "--quiet"});
  ASSERT_TRUE(waitUntil([&] { return !contentsOf(records.path()).empty(); }, kPacket))
      << program.err();
  program.signal(SIGINT);
  const std::size_t before = linesOf(contentsOf(records.path())).size();
  // Still running, and still logging, well after a stop would have ended it.
  ASSERT_FALSE(program.wait(kWellAfterAStop).has_value()) << program.err();
  ASSERT_TRUE(
      waitUntil([&] { return linesOf(contentsOf(records.path())).size() > before; }, kPacket));
  EXPECT_EQ(program.err(), "");
  const WakeUpLateness lateness;
  program.signal(SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  const auto ending = program.wait(kHangGuard);
  ASSERT_TRUE(ending.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kStop + lateness.margin(kStopWakeUps));
  EXPECT_EQ(ending->exitCode, 143);
  EXPECT_EQ(program.err().find("plant-logger: terminated; stopping\nSummary: "), 0u)
      << program.err();
}

// A second signal during a stop that is held up ends the run at once, with the status of that
// signal and without the summary, after whole records. The stop is held up by the worker's wait
// (every wait 3 s here: the stop comes after it), or by an output that nobody reads: the pipe is
// full, and the record being written cannot be; that write gets a grace of a second.
TEST(PlantLoggerRunTest, ASecondSignalDuringAHeldUpStopEndsAtOnce) {
  const WakeUpLateness lateness;
  const struct {
    const char* what;
    int first;
    int second;
    bool fullPipe;
    int exitCode;
    std::string notices;  // how standard error ends
  } cases[] = {
      {"SIGINT twice, in the worker's wait", SIGINT, SIGINT, false, 130,
       "plant-logger: interrupted; stopping\n"
       "plant-logger: interrupted again; ending at once, without the summary\n"},
      {"SIGTERM twice, in the worker's wait", SIGTERM, SIGTERM, false, 143,
       "plant-logger: terminated; stopping\n"
       "plant-logger: terminated again; ending at once, without the summary\n"},
      {"SIGHUP after SIGTERM, in the worker's wait", SIGTERM, SIGHUP, false, 129,
       "plant-logger: terminated; stopping\n"
       "plant-logger: hung up again; ending at once, without the summary\n"},
      {"SIGTERM twice, onto a full pipe", SIGTERM, SIGTERM, true, 143,
       "plant-logger: terminated; stopping\n"
       "plant-logger: terminated again; ending at once, without the summary\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Streams streams;
    streams.outputPipe = true;
    Program program(loggerWith({VELQUOR_EXAMPLE_CONFIG, "--format", "jsonl"}), streams,
                    {c.fullPipe ? "VELQUOR_TEST_WAIT_MS=0" : "VELQUOR_TEST_WAIT_MS=3000",
                     endingAtOnceUnderThreadSanitizer()});
    // The signals' handlers are in place once the emulator runs.
    ASSERT_TRUE(program.waitForErr("DLL starts to run\n", kPacket)) << program.err();
    if (c.fullPipe) {
      ASSERT_TRUE(program.waitForOutputBlocked(kPacket));
    }
    program.signal(c.first);
    ASSERT_TRUE(program.waitForErr("; stopping\n", kPacket)) << program.err();
    const auto sent = std::chrono::steady_clock::now();
    program.signal(c.second);
    const milliseconds deadline =
        c.fullPipe ? kWellAfterAStop + milliseconds(1000) : kWellAfterAStop;
    const auto ending = program.wait(kHangGuard);
    ASSERT_TRUE(ending.has_value()) << "still running " << kHangGuard.count() << " ms later";
    EXPECT_LT(std::chrono::steady_clock::now() - sent, deadline + lateness.margin(kStopWakeUps));
    EXPECT_TRUE(ending->exited);
    EXPECT_EQ(ending->exitCode, c.exitCode);
    const std::string err = program.err();
    // plant-logger's own lines: onto a full pipe the worker ends on the first signal, and the
    // module's line saying so may come before the second.
    std::string notices;
    for (const std::string& line : linesOf(err)) {
      if (line.rfind("plant-logger: ", 0) == 0) notices += line + "\n";
    }
    ASSERT_GE(notices.size(), c.notices.size());
    EXPECT_EQ(notices.substr(notices.size() - c.notices.size()), c.notices) << err;
    // The notice of the end at once comes last of all, but for the module's own end line onto a
    // full pipe: the stop holds the consumer of a full queue for the grace, so the worker ends
    // once the output takes a record, which may be while the process ends after that record.
    const std::string last = c.notices.substr(c.notices.find('\n') + 1);
    std::string tail = err;
    const std::string moduleEnd = "Emulator ended\n";
    if (c.fullPipe && tail.size() >= moduleEnd.size() &&
        tail.compare(tail.size() - moduleEnd.size(), moduleEnd.size(), moduleEnd) == 0) {
      tail.resize(tail.size() - moduleEnd.size());
    }
    ASSERT_GE(tail.size(), last.size()) << err;
    EXPECT_EQ(tail.substr(tail.size() - last.size()), last) << err;
    EXPECT_EQ(err.find("Summary: "), std::string::npos) << err;
    const std::string out = program.out();
    if (c.fullPipe) {
      EXPECT_FALSE(out.empty());
    }
    if (!out.empty()) {
      EXPECT_EQ(out.back(), '\n');
    }
    for (const std::string& line : linesOf(out)) EXPECT_FALSE(strictJson(line).empty());
  }
}

// Over the shipped module, the one case here at its pace: the deadline falls within one of its
// waits of up to 3 s, and the run still ends, through the stop, once that wait is over.
TEST(PlantLoggerRunTest, StopsAfterTheDuration) {
  const WakeUpLateness lateness;
  const auto started = std::chrono::steady_clock::now();
  Program program({VELQUOR_PLANT_LOGGER, VELQUOR_EXAMPLE_CONFIG, "--duration", "1.5"});
  const auto ending = program.wait(kHangGuard);
  ASSERT_TRUE(ending.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            milliseconds(1500) + kStop + milliseconds(1000) + lateness.margin(kStopWakeUps));
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(1500));
  EXPECT_EQ(ending->exitCode, 0) << program.err();
  EXPECT_NE(program.err().find("Summary: "), std::string::npos);
}

const std::regex kPausedSummary(R"(Summary: .*, paused (\d+\.\d{3}) s\r?\n)");

TEST(PlantLoggerRunTest, KeysPauseResumeAndStopInATerminal) {
  const WakeUpLateness lateness;
  TerminalProgram terminal(loggerWith({VELQUOR_EXAMPLE_CONFIG}));
  ASSERT_TRUE(terminal.waitFor("plant-logger: keys: p pause, r resume, q stop", kPacket));
  ASSERT_TRUE(terminal.waitFor("  packet 1  ", kPacket)) << terminal.output();

  terminal.type("p");
  ASSERT_TRUE(terminal.waitFor(
      "plant-logger: paused; a packet the emulator is already building still comes; "
      "r resumes, q stops",
      milliseconds(1000)));
  terminal.type("p");
  ASSERT_TRUE(
      terminal.waitFor("plant-logger: already paused; r resumes, q stops", milliseconds(1000)));
  // A packet already under way may still come: after one short wait, or, when the build selects
  // nothing, after the retries of the rest of the calendar second (the selection's seed). Then
  // nothing while paused, where a packet would come every 50 ms or so at the short pace.
  terminal.readFor(milliseconds(1500));
  const std::size_t beforeQuiet = countOf(terminal.output(), "  packet ");
  terminal.readFor(milliseconds(1000));
  EXPECT_EQ(countOf(terminal.output(), "  packet "), beforeQuiet) << "a packet during the pause";

  const std::size_t resumedAt = terminal.output().size();
  terminal.type("r");
  ASSERT_TRUE(terminal.waitFor("plant-logger: resumed", milliseconds(1000), resumedAt));
  ASSERT_TRUE(terminal.waitFor("  packet ", kPacket + milliseconds(1000), resumedAt));

  terminal.type("q");
  const auto sent = std::chrono::steady_clock::now();
  const auto ending = terminal.wait(kHangGuard);
  ASSERT_TRUE(ending.has_value()) << terminal.output();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kStop + lateness.margin(kStopWakeUps));
  EXPECT_EQ(ending->exitCode, 0);
  EXPECT_NE(terminal.output().find("plant-logger: stopping"), std::string::npos);
  // Paused for at least the 2.5 s the test waited.
  std::smatch paused;
  const std::string screen = terminal.output();
  ASSERT_TRUE(std::regex_search(screen, paused, kPausedSummary)) << screen;
  EXPECT_GE(std::stod(paused[1]), 2.5) << screen;
}

// Ctrl-C typed at the terminal is SIGINT from the terminal itself: the same stop as a signal.
TEST(PlantLoggerRunTest, CtrlCAtTheTerminalStopsTheRun) {
  TerminalProgram terminal(loggerWith({VELQUOR_EXAMPLE_CONFIG, "--quiet"}));
  ASSERT_TRUE(terminal.waitFor("  packet 1  ", kPacket)) << terminal.output();
  const WakeUpLateness lateness;
  terminal.type("\x03");
  const auto sent = std::chrono::steady_clock::now();
  const auto ending = terminal.wait(kHangGuard);
  ASSERT_TRUE(ending.has_value()) << terminal.output();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kStop + lateness.margin(kStopWakeUps));
  EXPECT_TRUE(ending->exited);
  EXPECT_EQ(ending->exitCode, 130);
  // The packet the emulator was building when the key came may still be shown after the notice.
  const std::string screen = terminal.output();
  const std::size_t notice = screen.find("plant-logger: interrupted; stopping\r\n");
  ASSERT_NE(notice, std::string::npos) << screen;
  EXPECT_NE(screen.find("\r\nSummary: ", notice), std::string::npos) << screen;
}

// Ctrl-C twice at the terminal while the stop waits out the worker's wait (3 s here): the run
// ends at once and gives the terminal back in line mode with its echo, as it found it.
TEST(PlantLoggerRunTest, ASecondCtrlCAtTheTerminalEndsAtOnceAndGivesTheTerminalBack) {
  TerminalProgram terminal({"/usr/bin/env", "VELQUOR_TEST_WAIT_MS=3000", VELQUOR_PLANT_LOGGER,
                            "--library", VELQUOR_SHORT_WAIT_MODULE, VELQUOR_EXAMPLE_CONFIG,
                            "--quiet"});
  ASSERT_TRUE(terminal.waitFor("plant-logger: keys: p pause, r resume, q stop\r\n", kPacket))
      << terminal.output();
  EXPECT_FALSE(terminal.echoes());
  terminal.type("\x03");
  ASSERT_TRUE(terminal.waitFor("plant-logger: interrupted; stopping\r\n", kPacket))
      << terminal.output();
  const WakeUpLateness lateness;
  terminal.type("\x03");
  const auto sent = std::chrono::steady_clock::now();
  const auto ending = terminal.wait(kHangGuard);
  ASSERT_TRUE(ending.has_value()) << terminal.output();
  // Before the worker's wait of 3 s is over.
  EXPECT_LT(std::chrono::steady_clock::now() - sent,
            kWellAfterAStop + lateness.margin(kStopWakeUps));
  EXPECT_TRUE(ending->exited);
  EXPECT_EQ(ending->exitCode, 130);
  const std::string& screen = terminal.output();
  EXPECT_NE(screen.find("plant-logger: interrupted again; ending at once, without the summary\r\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("Summary: "), std::string::npos) << screen;
  EXPECT_TRUE(terminal.echoes());
}

// A script drives the run through a pipe, a line per key.
TEST(PlantLoggerRunTest, KeysComeLineByLineFromAPipe) {
  Streams streams;
  streams.inputPipe = true;
  Program program(loggerWith({VELQUOR_EXAMPLE_CONFIG, "--quiet"}), streams);
  ASSERT_TRUE(program.waitForOut("  packet 1  ", kPacket)) << program.err();
  program.input("p\n");
  ASSERT_TRUE(program.waitForErr("plant-logger: paused;", milliseconds(1000)));
  program.input("  P  \nrubbish\n");
  ASSERT_TRUE(program.waitForErr("plant-logger: already paused;", milliseconds(1000)));
  program.input("r\n");
  ASSERT_TRUE(program.waitForErr("plant-logger: resumed\n", milliseconds(1000)));
  // The end of the input changes nothing; a last line without its end still counts.
  const WakeUpLateness lateness;
  const auto sent = std::chrono::steady_clock::now();
  program.input("q");
  program.closeInput();
  const auto ending = program.wait(kHangGuard);
  ASSERT_TRUE(ending.has_value()) << program.err();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kStop + lateness.margin(kStopWakeUps));
  EXPECT_EQ(ending->exitCode, 0);
  const std::string err = program.err();
  EXPECT_EQ(countOf(err, "plant-logger: already paused;"), 1u) << err;
  EXPECT_NE(err.find("plant-logger: stopping\nSummary: "), std::string::npos) << err;
  EXPECT_TRUE(std::regex_search(err, kPausedSummary)) << err;
}

// The worker waits exactly 500 ms before each packet here, a pace the test chooses: at the short
// random pace two packets can come before the test's p takes effect, and the third would end the
// run before the pause. The packet under way when p comes arrives within 500 ms of it; the pause
// then goes on for 2.5 s more. The module's pause task polls the state every 1000 ms, as the
// shipped one does, so the running interval across the pause takes up to 1.5 s: the pause lasts
// real seconds to stand apart from that.
TEST(PlantLoggerRunTest, TheSummaryCountsThePauseApartFromTheIntervals) {
  Streams streams;
  streams.inputPipe = true;
  Program program(loggerWith({VELQUOR_EXAMPLE_CONFIG, "--count", "3", "--quiet"}), streams,
                  {"VELQUOR_TEST_WAIT_MS=500"});
  ASSERT_TRUE(program.waitForOut("  packet 1  ", kPacket)) << program.err();
  program.input("p\n");
  ASSERT_TRUE(program.waitForErr("plant-logger: paused;", milliseconds(1000)));
  std::this_thread::sleep_for(milliseconds(500 + 2500));
  program.input("r\n");
  const auto ending = program.wait(2 * kPacket);
  ASSERT_TRUE(ending.has_value()) << program.err();
  EXPECT_EQ(ending->exitCode, 0);
  const std::string err = program.err();
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(
      err, summary,
      std::regex(
          R"(Summary: 3 packets, .*, longest interval (\d+\.\d{3}) s, paused (\d+\.\d{3}) s\n)")))
      << err;
  // After r the pause task sees the state within its 1 s poll, then the worker waits 500 ms: no
  // running interval reaches 2.5 s, less than the 3 s spent paused, unless the pause is counted
  // in it.
  EXPECT_LT(std::stod(summary[1]), 2.5) << err;
  EXPECT_GE(std::stod(summary[2]), 3.0) << err;
}

// The keys all at once, from printf through a pipe or from a file: each acts in turn, and the
// run stops at the q as soon as the emulator lets it.
TEST(PlantLoggerRunTest, KeysFromAPipeOrAFileAllAtOnce) {
  const TempFile keys("p\nr\nq\n");
  const struct {
    const char* what;
    std::string script;
  } cases[] = {
      {"printf into a pipe", "printf 'p\\nr\\nq\\n' | \"$0\" \"$@\""},
      {"a file", "exec \"$0\" \"$@\" < " + keys.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Program program({"/bin/sh", "-c", c.script, VELQUOR_PLANT_LOGGER, "--library",
                     VELQUOR_SHORT_WAIT_MODULE, VELQUOR_EXAMPLE_CONFIG, "--format", "jsonl",
                     "--quiet"});
    const auto ending = program.wait(kHangGuard);
    ASSERT_TRUE(ending.has_value()) << program.err();
    EXPECT_EQ(ending->exitCode, 0);
    const std::string err = program.err();
    EXPECT_EQ(err.find("plant-logger: paused; a packet the emulator is already building still "
                       "comes; r resumes, q stops\n"
                       "plant-logger: resumed\n"
                       "plant-logger: stopping\n"
                       "Summary: "),
              0u)
        << err;
    for (const std::string& line : linesOf(program.out())) EXPECT_FALSE(strictJson(line).empty());
  }
}

// A write that fails stops the run with the file and the reason. A file that takes part of a
// record and then no more (a file size limit here, as a disk filling up mid-record) is cut back
// to the records written whole. The limit is the shell's as a user meets it: SIGXFSZ not
// ignored, which plant-logger must not die of.
TEST(PlantLoggerRunTest, AFailedWriteStopsTheRunWithTheFileAndTheReason) {
  const TempFile limited("");
  const TempFile limitedCapture("");
  // Limited to 8 blocks of 512 or 1024 bytes: a few records of the bundled plant.
  const std::string limit = "ulimit -f 8; exec \"$0\" \"$@\"";
  const struct {
    const char* what;
    std::vector<std::string> command;
    std::string file;
    std::string line;  // the failure's line, up to the reason; a capture names its byte
  } cases[] = {
      {"a full disk", loggerWith({VELQUOR_EXAMPLE_CONFIG, "--output", "/dev/full", "--quiet"}),
       "/dev/full", "plant-logger: cannot write to /dev/full: No space left on device"},
      {"a file that takes no more",
       {"/bin/sh", "-c", limit, VELQUOR_PLANT_LOGGER, "--library", VELQUOR_SHORT_WAIT_MODULE,
        VELQUOR_EXAMPLE_CONFIG, "--format", "jsonl", "--output", limited.path(), "--quiet"},
       limited.path(),
       "plant-logger: cannot write to " + limited.path() + ": File too large"},
      {"a capture that takes no more",
       {"/bin/sh", "-c", limit, VELQUOR_PLANT_LOGGER, "--library", VELQUOR_SHORT_WAIT_MODULE,
        VELQUOR_EXAMPLE_CONFIG, "--record", limitedCapture.path(), "--output", "/dev/null",
        "--quiet"},
       limitedCapture.path(),
       "plant-logger: " + limitedCapture.path() + ": cannot write at byte \\d+: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Program program(c.command);
    const auto ending = program.wait(kFivePackets);
    ASSERT_TRUE(ending.has_value()) << program.err();
    EXPECT_TRUE(ending->exited) << "killed by signal " << ending->signal;
    EXPECT_EQ(ending->exitCode, 1);
    const std::string err = program.err();
    EXPECT_TRUE(std::regex_search(err, std::regex("^" + c.line + "\nSummary: "))) << err;
    if (c.file == "/dev/full") {
      // Nothing was written, whatever came: the summary says both.
      EXPECT_TRUE(std::regex_search(
          err, std::regex(R"(\nSummary: \d+ packets? received, 0 written, 0 values, 0 bytes,)")))
          << err;
      continue;
    }
    if (c.file == limitedCapture.path()) {
      EXPECT_LE(contentsOf(c.file).size(), 8u * 1024u);
      continue;
    }
    const std::string text = contentsOf(c.file);
    ASSERT_FALSE(text.empty()) << "no record fitted";
    EXPECT_LE(text.size(), 8u * 1024u);
    EXPECT_EQ(text.back(), '\n');
    for (const std::string& line : linesOf(text)) EXPECT_FALSE(strictJson(line).empty());
  }
}

// `plant-logger | head -1`: the reader goes away after the first record (the run stops through
// the stop protocol), or before the preparation is done (no emulator is started). Either way it
// ends as a broken pipe ends a Unix tool: no error text, killed by SIGPIPE.
TEST(PlantLoggerRunTest, AReaderThatGoesAwayEndsTheRunQuietly) {
  for (const bool beforeFirstRecord : {false, true}) {
    SCOPED_TRACE(beforeFirstRecord ? "reader gone from the start" : "reader gone after a record");
    Streams streams;
    streams.outputPipe = true;
    streams.outputUnread = beforeFirstRecord;
    Program program(loggerWith({VELQUOR_EXAMPLE_CONFIG, "--format", "jsonl"}), streams);
    if (!beforeFirstRecord) {
      ASSERT_TRUE(program.waitForOut("]}\n", kPacket)) << program.err();
      program.closeOutput();
    }
    const auto ending = program.wait(kPacket + kStop);
    ASSERT_TRUE(ending.has_value()) << program.err();
    EXPECT_FALSE(ending->exited);
    EXPECT_EQ(ending->signal, SIGPIPE);
    const std::string err = program.err();
    EXPECT_EQ(err.find("plant-logger"), std::string::npos) << err;
    // A reader gone before the start is seen before the emulator is started.
    EXPECT_EQ(err.find("DLL starts to run\n") == std::string::npos, beforeFirstRecord) << err;
  }
}

// One plant of one channel of points points, whose JSON Lines records take about 60 bytes a
// point: 300 points give a few records to fill a pipe's 64 KiB.
// A plant of points Temperature points, spread over ten channels. Not one channel: within a
// calendar second every build selects the same channels, so a plant of one channel sends nothing
// for the whole of a second in two, its builds retried wait after wait, and a stop, which the
// worker sees only between packets, can take seconds more (one run in about 25 here outlasted
// the stop's bound of 6.5 s). With ten channels a second without a packet comes once in 1024.
std::string plantOf(int points) {
  constexpr int kChannels = 10;
  std::string channels;
  for (int c = 0; c < kChannels; ++c) {
    std::string list;
    for (int i = c; i < points; i += kChannels) {
      if (!list.empty()) list += ",";
      list +=
          R"({"Name": "P)" + std::to_string(i) + R"(", "Type": "Temperature", "Min": 0, "Max": 1})";
    }
    if (list.empty()) continue;
    if (!channels.empty()) channels += ",";
    channels += R"({"Name": "C)" + std::to_string(c) + R"(", "Points": [)" + list + "]}";
  }
  return R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Name": "Many", "Channels": [)" +
         channels + "]}]}}";
}

std::size_t wholeLinesIn(const std::string& text) { return countOf(text, "\n"); }

// The packets written, as the summary of a run of one plant counts them ("Summary: 5 packets,"
// or, where some were not written, "Summary: 7 packets received, 5 written,").
long summaryPackets(const std::string& err) {
  static const std::regex kPackets(R"(\nSummary: (\d+) packets?(?: received, (\d+) written)?,)");
  std::smatch found;
  if (!std::regex_search(err, found, kPackets)) return -1;
  return std::stol(found[2].matched ? found[2] : found[1]);
}

// An output whose reader takes nothing (a FIFO never read) holds the writer for good; a stop
// still ends the run, within the emulator's stop and a grace of 2 s for the output, and says how
// many records it could not write. The FIFO holds the records written whole, no more and no
// fewer than the summary counts.
TEST(PlantLoggerRunTest, AStopEndsTheRunWhateverTheOutputDoes) {
  // Records of 300 points (about 20 KB), and captures of 1000 (a header of about 38 KB, records
  // of 5 to 11 KB): a few of either fill the pipe's 64 KiB.
  const TempFile fewPoints(plantOf(300));
  const TempFile manyPoints(plantOf(1000));
  for (const bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "the capture into the FIFO" : "the records into the FIFO");
    Fifo fifo;
    std::vector<std::string> arguments{capture ? manyPoints.path() : fewPoints.path(), "--format",
                                       "jsonl"};
    if (capture) {
      arguments.insert(arguments.end(), {"--record", fifo.path(), "--output", "/dev/null"});
    } else {
      arguments.insert(arguments.end(), {"--output", fifo.path()});
    }
    Program program(loggerWith(arguments));
    // Full as far as the next piece leaves room: the writer waits in its write while the
    // packets go on coming (one every 50 ms on average).
    std::size_t held = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
          const std::size_t before = held;
          held = fifo.held();
          if (held < std::size_t{32} * 1024 || held != before) return false;
          std::this_thread::sleep_for(milliseconds(500));
          return fifo.held() == held;
        },
        kFivePackets))
        << program.err();
    program.signal(SIGTERM);
    const WakeUpLateness lateness;
    const auto sent = std::chrono::steady_clock::now();
    const auto ending = program.wait(kHangGuard);
    ASSERT_TRUE(ending.has_value()) << "still running after the stop: " << program.err();
    EXPECT_LT(std::chrono::steady_clock::now() - sent,
              kStop + milliseconds(2000) + lateness.margin(kStopWakeUps));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, milliseconds(2000));
    EXPECT_EQ(ending->exitCode, 1);
    const std::string err = program.err();
    const std::regex notWritten("\nplant-logger: \\d+ records? not written: " + fifo.path() +
                                " took no more within 2 s of the stop\n$");
    EXPECT_NE(err.find("plant-logger: terminated; stopping\n"), std::string::npos) << err;
    EXPECT_TRUE(std::regex_search(err, notWritten)) << err;
    EXPECT_EQ(countOf(err, "Emulator ended\n"), 1u);
    const std::string taken = fifo.readToEnd(kPacket);
    if (!capture) {
      EXPECT_EQ(static_cast<long>(wholeLinesIn(taken)), summaryPackets(err)) << err;
    }
  }
}

// The output's grace runs while the workers end, not after them: with every wait 3 s, a stop just
// after a packet takes the worker about 3 s to end, and the run ends with it, well before the
// 3 s and then 2 s more of a grace that began only once the workers had ended.
TEST(PlantLoggerRunTest, TheOutputsGraceRunsWhileTheWorkersEnd) {
  const WakeUpLateness lateness;
  // Records of 3000 points (about 200 KB): the first fills the pipe's 64 KiB.
  const TempFile points(plantOf(3000));
  Fifo fifo;
  Program program(loggerWith({points.path(), "--format", "jsonl", "--output", fifo.path()}), {},
                  {"VELQUOR_TEST_WAIT_MS=3000"});
  ASSERT_TRUE(waitUntil([&] { return fifo.held() >= std::size_t{60} * 1024; }, kPacket))
      << program.err();
  program.signal(SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  const auto ending = program.wait(kHangGuard);
  ASSERT_TRUE(ending.has_value()) << "still running after the stop: " << program.err();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kStop + lateness.margin(kStopWakeUps));
  EXPECT_EQ(ending->exitCode, 1);
  const std::string err = program.err();
  EXPECT_TRUE(std::regex_search(
      err, std::regex("\nplant-logger: \\d+ records? not written: " + fifo.path() +
                      " took no more within 2 s of the stop\n$")))
      << err;
}

// An output or capture that is a FIFO nobody opens: the run says it waits for the reader, and a
// stop by a signal or the key q ends the wait with the summary and the stop's usual status.
// Nothing is written, nothing is left waiting in open(2).
TEST(PlantLoggerRunTest, AStopEndsTheWaitForAFifosReader) {
  const TempFile placeholder("");
  const std::string fifo = placeholder.path() + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    int signalNumber;  // 0: the key q on standard input
    const char* notice;
    int status;
  } cases[] = {
      {"Ctrl-C, records", {"--output", fifo}, SIGINT, "plant-logger: interrupted; stopping", 130},
      {"q, records", {"--output", fifo}, 0, "plant-logger: stopping", 0},
      {"SIGTERM, capture",
       {"--record", fifo, "--output", "/dev/null"},
       SIGTERM,
       "plant-logger: terminated; stopping",
       143},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments{VELQUOR_EXAMPLE_CONFIG, "--quiet"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Streams streams;
    streams.inputPipe = true;
    Program program(loggerWith(arguments), streams);
    const std::string waiting =
        "plant-logger: waiting for a reader of the FIFO " + fifo + "; Ctrl-C stops\n";
    ASSERT_TRUE(program.waitForErr(waiting, kPacket)) << program.err();
    if (c.signalNumber != 0) {
      program.signal(c.signalNumber);
    } else {
      program.input("q\n");
    }
    const auto ending = program.wait(kStop);
    ASSERT_TRUE(ending.has_value()) << "still waiting after the stop: " << program.err();
    EXPECT_TRUE(ending->exited);
    EXPECT_EQ(ending->exitCode, c.status);
    EXPECT_EQ(program.err(),
              waiting + c.notice +
                  "\nSummary: 0 packets, 0 values, 0 bytes, mean interval n/a, longest interval "
                  "n/a\n");
  }
  ::unlink(fifo.c_str());
}

// A reader that takes the records slowly loses none when the run ends by itself: the emulator
// has ended (its last line is out) while the records still wait for the reader, who then gets
// them all.
TEST(PlantLoggerRunTest, ASlowReaderLosesNothingAtTheEndOfACount) {
  const TempFile configuration(plantOf(300));
  Fifo fifo;
  Program program(loggerWith(
      {configuration.path(), "--count", "5", "--format", "jsonl", "--output", fifo.path()}));
  ASSERT_TRUE(program.waitForErr("Emulator ended\n", kFivePackets)) << program.err();
  ASSERT_FALSE(program.wait(milliseconds(300)).has_value()) << program.err();
  const std::string taken = fifo.readToEnd(kFivePackets);
  const auto ending = program.wait(kPacket);
  ASSERT_TRUE(ending.has_value()) << program.err();
  EXPECT_EQ(ending->exitCode, 0) << program.err();
  const std::vector<std::string> lines = linesOf(taken);
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& line : lines) EXPECT_FALSE(strictJson(line).empty());
  EXPECT_EQ(program.err().find("not written"), std::string::npos) << program.err();
}

// --stagger: each plant starts in a calendar second of its own, so their workers' engines, seeded
// from that second, draw other waits. Without it plants started within one second send in step,
// their gaps alike to the millisecond; with it no two plants' first gaps are all alike (two
// engines of other seeds draw five gaps of 0 to 100 ms within 5 ms of each other about once in
// 10^5 runs).
TEST(PlantLoggerRunTest, StaggerRunsThePlantsOutOfStep) {
  const TempFile records("");
  Program program(loggerWith({VELQUOR_EXAMPLE_CONFIG, "--plant", "all", "--stagger", "--count", "6",
                              "--format", "jsonl", "--output", records.path(), "--quiet"}));
  const auto ending = program.wait(kFivePackets + kFivePackets);
  ASSERT_TRUE(ending.has_value()) << program.err();
  EXPECT_EQ(ending->exitCode, 0) << program.err();
  std::map<std::int64_t, std::vector<std::int64_t>> timesOf;
  for (const std::string& line : linesOf(contentsOf(records.path()))) {
    const boost::json::object record = strictJson(line);
    ASSERT_FALSE(record.empty()) << line;
    timesOf[record.at("plant_number").as_int64()].push_back(record.at("time_ns").as_int64());
  }
  ASSERT_EQ(timesOf.size(), 3u);
  const auto inStep = [](const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    for (std::size_t i = 1; i < a.size(); ++i) {
      if (std::abs((a[i] - a[i - 1]) - (b[i] - b[i - 1])) > 5'000'000) return false;
    }
    return true;
  };
  for (const auto& [plant, times] : timesOf) {
    ASSERT_EQ(times.size(), 6u) << plant;
    for (const auto& [other, otherTimes] : timesOf) {
      if (other > plant) {
        EXPECT_FALSE(inStep(times, otherTimes)) << plant << " and " << other;
      }
    }
  }
}

// Several plants from one loaded module, each with its worker: every record names its plant,
// each plant sends its --count, its capture ({plant} in the name) holds its own packets, and
// the summary and --stats come per plant, under a line that names it.
TEST(PlantLoggerRunTest, RunsSeveralPlantsAtOnce) {
  const TempFile firstName("");
  const std::string pattern = firstName.path() + "-{plant}.vqc";
  const struct {
    const char* plants;
    std::vector<std::pair<int, std::string>> expected;
  } cases[] = {
      {"1,3", {{1, "Boiler house"}, {3, "Mixing tank"}}},
      {"all", {{1, "Boiler house"}, {2, "Water treatment line"}, {3, "Mixing tank"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plants);
    const TempFile records("");
    Program program(loggerWith({VELQUOR_EXAMPLE_CONFIG, "--plant", c.plants, "--count", "3",
                                "--format", "jsonl", "--output", records.path(), "--record",
                                pattern, "--stats", "--quiet"}));
    const auto ending = program.wait(kFivePackets);
    ASSERT_TRUE(ending.has_value()) << program.err();
    EXPECT_EQ(ending->exitCode, 0) << program.err();
    const std::string err = program.err();
    // Per plant's name: its packets' numbers, its --stats records (one per point, after its
    // packets), and the plant numbers all of them carry.
    std::map<std::string, std::vector<std::int64_t>> packetsOf;
    std::map<std::string, std::size_t> statsOf;
    std::map<std::string, std::set<std::int64_t>> numbersOf;
    for (const std::string& line : linesOf(contentsOf(records.path()))) {
      const boost::json::object record = strictJson(line);
      if (record.empty()) continue;
      const std::string plant(record.at("plant").as_string());
      numbersOf[plant].insert(record.at("plant_number").as_int64());
      if (record.contains("record")) {
        ++statsOf[plant];
      } else {
        EXPECT_EQ(statsOf[plant], 0u) << "a packet record after the --stats records: " << line;
        packetsOf[plant].push_back(record.at("packet").as_int64());
      }
    }
    EXPECT_EQ(packetsOf.size(), c.expected.size());
    std::size_t summaryAt = 0;
    for (const auto& [number, name] : c.expected) {
      SCOPED_TRACE(name);
      EXPECT_EQ(packetsOf[name], (std::vector<std::int64_t>{1, 2, 3}));
      const std::string heading =
          "Plant " + std::to_string(number) + ", " + name + "\nSummary: 3 packets";
      const std::size_t at = err.find(heading);
      ASSERT_NE(at, std::string::npos) << err;
      EXPECT_GE(at, summaryAt) << "plants out of order";
      summaryAt = at;
      EXPECT_NE(statsOf[name], 0u);
      EXPECT_EQ(numbersOf[name], std::set<std::int64_t>{number});
      const std::string capture = firstName.path() + "-" + std::to_string(number) + ".vqc";
      {
        CaptureReader reader(capture);
        EXPECT_EQ(reader.getPlantNumber(), number);
        EXPECT_EQ(reader.getDescription().getName(), name);
        CapturedPacket packet;
        std::size_t packets = 0;
        while (reader.next(packet)) ++packets;
        EXPECT_EQ(packets, 3u);
      }
      std::remove(capture.c_str());
    }
  }
}

// A stop ends every worker, and the process exits once each has ended.
TEST(PlantLoggerRunTest, AStopEndsEveryPlantsWorker) {
  const TempFile records("");
  Program program(loggerWith(
      {VELQUOR_EXAMPLE_CONFIG, "--plant", "all", "--format", "jsonl", "--output", records.path()}));
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::string text = contentsOf(records.path());
        return countOf(text, "\"Boiler house\"") != 0 && countOf(text, "\"Mixing tank\"") != 0 &&
               countOf(text, "\"Water treatment line\"") != 0;
      },
      kFivePackets))
      << program.err();
  const WakeUpLateness lateness;
  program.signal(SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  const auto ending = program.wait(kHangGuard);
  ASSERT_TRUE(ending.has_value()) << program.err();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kStop + lateness.margin(kStopWakeUps));
  EXPECT_EQ(ending->exitCode, 143) << program.err();
  const std::string err = program.err();
  // A worker's first line may come in the middle of the next plant's preparation lines, which
  // the module prints on the main thread meanwhile: the texts are whole, their line ends may not
  // follow them.
  EXPECT_EQ(countOf(err, "DLL starts to run"), 3u) << err;
  EXPECT_EQ(countOf(err, "Emulator ended"), 3u) << err;
}

}  // namespace
}  // namespace velquor::testing
