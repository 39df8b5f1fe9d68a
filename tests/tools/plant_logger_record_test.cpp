// plant-logger --record with the emulator running: the live run's records, plant-logger replay of
// its capture and a host that loads libVelquorPlantReplay.so over the same capture all show the
// same packets, byte for byte and in order; and --record follows the rules of --output. The runs
// load the test module whose random waits last 0 to 100 ms instead of the shipped 0 to 3000 ms
// (tests/host/short_wait_module.cpp), and the replay module plays its recorded gaps as short.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"
#include "support/temp_file.h"
#include "support/waiting.h"
#include "velquor/capture.h"
#include "velquor/host_session.h"

namespace velquor::testing {
namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

constexpr milliseconds kThreePackets{20000};
constexpr milliseconds kDeadline{10000};

// plant-logger over the test module, with arguments.
std::vector<std::string> loggerWith(std::vector<std::string> arguments) {
  std::vector<std::string> command{VELQUOR_PLANT_LOGGER, "--library", VELQUOR_SHORT_WAIT_MODULE};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

std::string hexOf(const Bytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

std::vector<Bytes> packetsIn(const std::string& capture) {
  CaptureReader reader(capture);
  std::vector<Bytes> packets;
  CapturedPacket packet;
  while (reader.next(packet)) packets.push_back(packet.bytes);
  return packets;
}

// The packets a host receives from the replay module over capture: every one, then the stop.
std::vector<Bytes> packetsFromTheReplayModule(const std::string& capture, std::size_t count) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Bytes> packets;
  HostSession session(VELQUOR_REPLAY_MODULE_PATH);
  session.prepare(capture, 1);
  session.start([&](const HostSession::Packet& packet) {
    const std::lock_guard<std::mutex> lock(mutex);
    packets.push_back(packet.bytes);
    arrived.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, kThreePackets, [&] { return packets.size() >= count; }));
  }
  session.stop();
  EXPECT_TRUE(session.waitForEnd(kHangGuard));
  const std::lock_guard<std::mutex> lock(mutex);
  return packets;
}

// A live run of three packets in format, recorded; then the same records from the replay, and
// the same bytes from the replay module.
void expectOneStream(const std::string& format) {
  SCOPED_TRACE(format);
  const TempFile live("");
  const TempFile capture("");
  Program run(loggerWith({"--count", "3", "--format", format, "--quiet", "--record", capture.path(),
                          "--output", live.path()}));
  const auto ending = run.wait(kThreePackets);
  ASSERT_TRUE(ending.has_value()) << "still running: " << run.err();
  ASSERT_EQ(ending->exitCode, 0) << run.err();
  const std::string records = contentsOf(live.path());
  ASSERT_FALSE(records.empty());

  const Finished replayed =
      runProgram({VELQUOR_PLANT_LOGGER, "replay", capture.path(), "--format", format}, kDeadline);
  ASSERT_TRUE(replayed.ending.has_value());
  EXPECT_EQ(replayed.ending->exitCode, 0) << replayed.err;
  EXPECT_EQ(replayed.out, records);

  const std::vector<Bytes> recorded = packetsIn(capture.path());
  ASSERT_EQ(recorded.size(), 3u);
  if (format == "hex") {
    std::istringstream lines(records);
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
      ASSERT_LT(index, recorded.size());
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), hexOf(recorded[index])) << line;
    }
    EXPECT_EQ(index, 3u);
  }
  EXPECT_EQ(packetsFromTheReplayModule(capture.path(), 3), recorded);
}

TEST(PlantLoggerRecordTest, LiveReplayedAndReplayModuleShowTheSameHexPackets) {
  expectOneStream("hex");
}

TEST(PlantLoggerRecordTest, LiveReplayedAndReplayModuleShowTheSameJsonLines) {
  expectOneStream("jsonl");
}

// --record - puts the capture on standard output: beside records in a file, or alone, when no
// --output is named and the records go nowhere. Either way standard output holds a capture and
// nothing else, and its replay shows the records of the run.
TEST(PlantLoggerRecordTest, TheCaptureOnStandardOutput) {
  for (const bool withOutput : {true, false}) {
    SCOPED_TRACE(withOutput ? "records into a file" : "no records");
    const TempFile live("");
    std::vector<std::string> arguments{"--count", "3",        "--format", "jsonl",
                                       "--quiet", "--record", "-"};
    if (withOutput) arguments.insert(arguments.end(), {"--output", live.path()});
    Program run(loggerWith(arguments));
    const auto ending = run.wait(kThreePackets);
    ASSERT_TRUE(ending.has_value()) << "still running: " << run.err();
    ASSERT_EQ(ending->exitCode, 0) << run.err();
    const std::string out = run.out();
    const auto* bytes = reinterpret_cast<const unsigned char*>(out.data());
    CaptureReader reader("standard output", bytes, out.size());
    EXPECT_EQ(reader.getPlantNumber(), 1);
    CapturedPacket packet;
    std::size_t packets = 0;
    while (reader.next(packet)) ++packets;
    EXPECT_EQ(packets, 3u);

    const TempFile capture(out);
    const Finished replayed = runProgram(
        {VELQUOR_PLANT_LOGGER, "replay", capture.path(), "--format", "jsonl"}, kDeadline);
    ASSERT_TRUE(replayed.ending.has_value());
    EXPECT_EQ(replayed.ending->exitCode, 0) << replayed.err;
    EXPECT_EQ(contentsOf(live.path()), withOutput ? replayed.out : "");
  }
}

TEST(PlantLoggerRecordTest, FollowsTheRulesOfTheOutput) {
  const TempFile configuration(contentsOf(VELQUOR_EXAMPLE_CONFIG));
  const std::string before = contentsOf(configuration.path());

  const std::string notCreated = configuration.path() + ".vqc";
  const Finished refused = runProgram(
      loggerWith({configuration.path(), "--plant", "4", "--quiet", "--record", notCreated}),
      kDeadline);
  ASSERT_TRUE(refused.ending.has_value());
  EXPECT_EQ(refused.ending->exitCode, 1);
  EXPECT_FALSE(exists(notCreated)) << "created although the preparation failed";

  const Finished overConfiguration = runProgram(
      loggerWith({configuration.path(), "--quiet", "--record", configuration.path()}), kDeadline);
  ASSERT_TRUE(overConfiguration.ending.has_value());
  EXPECT_EQ(overConfiguration.ending->exitCode, 2);
  EXPECT_NE(overConfiguration.err.find("configuration file"), std::string::npos)
      << overConfiguration.err;
  EXPECT_EQ(contentsOf(configuration.path()), before);

  const Finished unwritable = runProgram(
      loggerWith({configuration.path(), "--quiet", "--record", "/nonexistent/run.vqc"}), kDeadline);
  ASSERT_TRUE(unwritable.ending.has_value());
  EXPECT_EQ(unwritable.ending->exitCode, 1);
  EXPECT_EQ(unwritable.err,
            "plant-logger: /nonexistent/run.vqc: cannot create: No such file or directory\n");
}

}  // namespace
}  // namespace velquor::testing
