#include "log/log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "support/wake_up_lateness.h"
#include "velquor/plant_description.h"

namespace velquor::logger {
namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;
using std::chrono::system_clock;

constexpr const char* kConfiguration = R"({"Plants": {"Number of plants": 2, "Descriptions": [
  {"Name": "Boiler house", "Channels": [{"Name": "Boiler", "Points": [
    {"Name": "T1", "Type": "Temperature", "Min": 0, "Max": 100},
    {"Name": "L1", "Type": "Level", "Min": 0, "Max": 100}]}]},
  {"Name": "Boiler house", "Channels": [{"Name": "Boiler", "Points": [
    {"Name": "T1", "Type": "Temperature", "Min": 0, "Max": 100},
    {"Name": "L1", "Type": "Level", "Min": 0, "Max": 100}]}]}]}})";

// Boiler with T1 = 21.5 and L1 = 57, as the module sends it to either plant: 37 bytes.
const Bytes kBoiler = {0x25, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x42,
                       0x6F, 0x69, 0x6C, 0x65, 0x72, 0x00, 0x54, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x80, 0x35, 0x40, 0x4C, 0x31, 0x00, 0x39, 0x00, 0x00, 0x00};
const std::string kBoilerHex =
    "250000000100000002000000426f696c65720054310000000000008035404c310039000000";

// 2024-05-01T10:15:30.123Z
const system_clock::time_point kFirst{milliseconds(1714558530123)};

ReceivedPacket packet(std::int32_t plant, std::uint64_t sequence) {
  return {plant, sequence, kFirst + milliseconds(sequence), kBoiler};
}

std::string contentsOf(const std::string& path) {
  const std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Logs of plants 1 and 2 whose lines on standard error are kept. RecordOutput points descriptor
// 1 at standard error for the rest of the process; the fixture puts it back.
class LogWriterTest : public ::testing::Test {
 protected:
  LogWriterTest() : savedOut(::dup(STDOUT_FILENO)), savedErr(std::cerr.rdbuf(err.rdbuf())) {}
  ~LogWriterTest() override {
    std::cerr.rdbuf(savedErr);
    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedOut);
  }

  PacketLog logOf(std::int32_t plant, RecordOutput& output) {
    return PacketLog(plant, readPlantDescription(kConfiguration, plant), OutputFormat::hex, false,
                     output);
  }

  const int savedOut;
  std::ostringstream err;
  std::streambuf* const savedErr;
  testing::TempFile records{""};
};

TEST_F(LogWriterTest, LogsEveryPacketInTheOrderQueuedIntoItsPlantsLog) {
  RecordOutput output(false);
  ASSERT_TRUE(output.open(records.path(), {}).ok());
  PacketLog first = logOf(1, output);
  PacketLog second = logOf(2, output);
  LogWriter writer;
  // Queued before the thread runs, as a live run queues while it opens its outputs.
  ASSERT_EQ(writer.push(packet(1, 1), milliseconds(0)), LogWriter::Push::queued);
  writer.start({&first, &second});
  ASSERT_EQ(writer.push(packet(2, 7), milliseconds(0)), LogWriter::Push::queued);
  ASSERT_EQ(writer.push(packet(1, 2), milliseconds(0)), LogWriter::Push::queued);
  ASSERT_TRUE(writer.waitUntilWritten(milliseconds(5000)));
  EXPECT_EQ(writer.finish(), 0u);
  EXPECT_EQ(contentsOf(records.path()),
            "2024-05-01T10:15:30.124Z  packet 1  37 bytes  " + kBoilerHex + "\n" +
                "2024-05-01T10:15:30.130Z  packet 7  37 bytes  " + kBoilerHex + "\n" +
                "2024-05-01T10:15:30.125Z  packet 2  37 bytes  " + kBoilerHex + "\n");
  first.finish(kFirst);
  second.finish(kFirst);
  EXPECT_EQ(err.str(),
            "Summary: 2 packets, 4 values, 74 bytes, mean interval 0.001 s, longest interval "
            "0.001 s\n"
            "Summary: 1 packet, 2 values, 37 bytes, mean interval n/a, longest interval n/a\n");
}

// A full queue holds the pusher (the consumer, and so the emulator) until there is room; a stop
// bounds that wait by its time (a grace holds it on, a later stop at once ends it), and what then
// finds no room is counted with what was queued and never logged.
TEST_F(LogWriterTest, AFullQueueHoldsThePusherUntilTheRunStops) {
  LogWriter writer(2, 1000);
  ASSERT_EQ(writer.push(packet(1, 1), milliseconds(0)), LogWriter::Push::queued);
  ASSERT_EQ(writer.push(packet(1, 2), milliseconds(0)), LogWriter::Push::queued);
  EXPECT_EQ(writer.push(packet(1, 3), milliseconds(20)), LogWriter::Push::full);
  std::future<LogWriter::Push> held = std::async(
      std::launch::async, [&writer] { return writer.push(packet(1, 4), std::chrono::hours(1)); });
  EXPECT_EQ(held.wait_for(milliseconds(100)), std::future_status::timeout);
  writer.stopWaiting(LogWriter::Clock::now() + std::chrono::hours(1));
  EXPECT_EQ(held.wait_for(milliseconds(100)), std::future_status::timeout);
  writer.stopWaiting();
  ASSERT_EQ(held.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_EQ(held.get(), LogWriter::Push::dropped);
  EXPECT_EQ(writer.push(packet(1, 5), milliseconds(0)), LogWriter::Push::dropped);
  EXPECT_FALSE(writer.waitUntilWritten(milliseconds(0)));
  EXPECT_EQ(writer.finish(), 4u);
}

// A stop that gives the output time loses nothing it takes within it: the packet that found the
// queue full as the run stopped goes in once the thread makes room.
TEST_F(LogWriterTest, AStopWithAGraceQueuesWhatFindsRoomWithinIt) {
  RecordOutput output(false);
  ASSERT_TRUE(output.open(records.path(), {}).ok());
  PacketLog log = logOf(1, output);
  LogWriter writer(2, 1000);
  ASSERT_EQ(writer.push(packet(1, 1), milliseconds(0)), LogWriter::Push::queued);
  ASSERT_EQ(writer.push(packet(1, 2), milliseconds(0)), LogWriter::Push::queued);
  writer.stopWaiting(LogWriter::Clock::now() + std::chrono::hours(1));
  std::future<LogWriter::Push> held = std::async(
      std::launch::async, [&writer] { return writer.push(packet(1, 3), std::chrono::hours(1)); });
  EXPECT_EQ(held.wait_for(milliseconds(100)), std::future_status::timeout);
  writer.start({&log});
  ASSERT_EQ(held.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_EQ(held.get(), LogWriter::Push::queued);
  ASSERT_TRUE(writer.waitUntilWritten(milliseconds(5000)));
  EXPECT_EQ(writer.finish(), 0u);
  const std::string written = contentsOf(records.path());
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 3);
}

TEST_F(LogWriterTest, APacketLargerThanTheQueueGoesInAlone) {
  LogWriter writer(10, 40);
  const Bytes large(100, 0);
  ASSERT_EQ(writer.push({1, 1, kFirst, large}, milliseconds(0)), LogWriter::Push::queued);
  EXPECT_EQ(writer.push(packet(1, 2), milliseconds(0)), LogWriter::Push::full);
}

// A reader that never reads: the pipe fills, the thread waits in write(2), and finish gives up
// on it at once, counting every record the pipe did not take whole.
TEST_F(LogWriterTest, GivesUpOnAnOutputThatTakesNothing) {
  const std::string fifo = records.path() + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  RecordOutput output(false);
  ASSERT_TRUE(output.open(fifo, {}).ok());
  PacketLog log = logOf(1, output);
  LogWriter writer;
  writer.start({&log});
  std::uint64_t queued = 0;
  // More than the pipe holds (about 650 of these records in 64 KiB) and the queue (1024).
  while (queued < 4000 &&
         writer.push(packet(1, queued + 1), milliseconds(200)) == LogWriter::Push::queued) {
    ++queued;
  }
  EXPECT_FALSE(writer.waitUntilWritten(milliseconds(100)));

  const velquor::testing::WakeUpLateness lateness;
  const auto before = std::chrono::steady_clock::now();
  const std::uint64_t notWritten = writer.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - before,
            std::chrono::seconds(2) + lateness.margin(3));
  std::string taken;
  char chunk[4096];
  for (ssize_t length = 0; (length = ::read(reader, chunk, sizeof chunk)) > 0;) {
    taken.append(chunk, static_cast<std::size_t>(length));
  }
  ::close(reader);
  ::unlink(fifo.c_str());
  std::uint64_t whole = 0;
  for (const char c : taken) whole += c == '\n' ? 1 : 0;
  EXPECT_GT(whole, 0u);
  EXPECT_GT(notWritten, 0u);
  EXPECT_EQ(whole + notWritten, queued);
  // Given up on, not failed: no line says the output failed.
  EXPECT_FALSE(writer.failed());
  EXPECT_EQ(err.str(), "");
}

TEST_F(LogWriterTest, AFailedLogEndsTheLoggingWithoutCountingWhatComesAfter) {
  RecordOutput output(false);
  ASSERT_TRUE(output.open("/dev/full", {}).ok());
  PacketLog log = logOf(1, output);
  LogWriter writer;
  writer.start({&log});
  for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
    EXPECT_NE(writer.push(packet(1, sequence), milliseconds(0)), LogWriter::Push::full);
  }
  ASSERT_TRUE(writer.waitUntilWritten(milliseconds(5000)));
  EXPECT_TRUE(writer.failed());
  EXPECT_EQ(writer.push(packet(1, 4), milliseconds(0)), LogWriter::Push::dropped);
  EXPECT_EQ(writer.finish(), 0u);
  EXPECT_EQ(err.str(), "plant-logger: cannot write to /dev/full: No space left on device\n");
}

}  // namespace
}  // namespace velquor::logger
