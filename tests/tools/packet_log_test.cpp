/*
 * Feeds PacketLog a packet that decodes and one too short for its header, then compares the
 * records, the lines on standard error and the capture file with exact expected text. A test opens
 * a RecordOutput, builds a PacketLog on it, optionally writes a header or starts a capture, logs
 * packets and calls finish for the summary. The fixture diverts std::cerr into a string so those
 * lines can be compared, and restores the process's streams afterwards.
 */
#include "log/packet_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "velquor/capture.h"
#include "velquor/plant_description.h"

namespace velquor::logger {
namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// Must stay in step with kBoiler, which carries names and raw values but no types: T1 as a
// Temperature takes 8 bytes there and L1 as a Level takes 4.
constexpr const char* kConfiguration = R"({"Plants": {"Number of plants": 1, "Descriptions": [
  {"Name": "Boiler house", "Channels": [{"Name": "Boiler", "Points": [
    {"Name": "T1", "Type": "Temperature", "Min": 0, "Max": 100},
    {"Name": "L1", "Type": "Level", "Min": 0, "Max": 100}]}]}]}})";

// Values should lie in 0 to 255; the cast silently reduces anything else modulo 256.
Bytes bytesOf(std::initializer_list<int> values) {
  Bytes bytes;
  for (const int value : values) bytes.push_back(static_cast<unsigned char>(value));
  return bytes;
}

// Boiler with T1 = 21.5 and L1 = 57: 37 bytes.
const Bytes kBoiler = bytesOf({
    0x25, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // 37, 1, 2
    0x42, 0x6F, 0x69, 0x6C, 0x65, 0x72, 0x00,                                // Boiler
    0x54, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x35, 0x40,        // T1 21.5
    0x4C, 0x31, 0x00, 0x39, 0x00, 0x00, 0x00,                                // L1 57
});
// Too short for a header.
const Bytes kBroken = bytesOf({0x05, 0x00, 0x00, 0x00, 0x01});

// 2024-05-01T10:15:30.123Z
const system_clock::time_point kFirst{milliseconds(1714558530123)};
// 1.5 s after kFirst, hence the 10:15:31.623Z of packet 2 and the 1.500 s intervals in the
// summary.
const system_clock::time_point kSecond = kFirst + milliseconds(1500);

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string contentsOf(const std::string& path) {
  const std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A log of plant 1 whose records go to a file of the test's own and whose lines on standard
// error are kept. RecordOutput points descriptor 1 at standard error for the rest of the
// process; the fixture puts it back.
class PacketLogTest : public ::testing::Test {
 protected:
  PacketLogTest() : savedOut(::dup(STDOUT_FILENO)), savedErr(std::cerr.rdbuf(err.rdbuf())) {}
  ~PacketLogTest() override {
    // Must happen before the members are destroyed, or std::cerr would keep writing into the
    // buffer of a dead err.
    std::cerr.rdbuf(savedErr);
    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedOut);
  }

  // Logs the 37 good bytes and then the 5 broken ones, and finishes.
  void logBoth(PacketLog& log) {
    EXPECT_TRUE(log.log({1, 1, kFirst, kBoiler}));
    // Still true: a packet that cannot be decoded is reported and counted, but does not end the
    // log. False is for a failed write.
    EXPECT_TRUE(log.log({1, 2, kSecond, kBroken}));
    log.finish(kSecond);
  }

  const int savedOut;
  // Declared before savedErr because members are initialised in this order, and savedErr's
  // initialiser already hands err's buffer to std::cerr.
  std::ostringstream err;
  std::streambuf* const savedErr;
  testing::TempFile records{""};
  const PlantDescription description = readPlantDescription(kConfiguration, 1);
};

// Only the hex records show packet 2, yet the lines on standard error are the same for all four
// formats: 2 packets of 37 + 5 = 42 bytes, with the 2 values of the first.
TEST_F(PacketLogTest, WritesEachFormatAndNamesThePacketThatDoesNotDecode) {
  const struct {
    OutputFormat format;
    std::string records;
  } kCases[] = {
      {OutputFormat::table,
       "2024-05-01T10:15:30.123Z  packet 1  37 bytes  1 channel\n"
       "  Boiler\n"
       "    T1  Temperature  21.5\n"
       "    L1  Level        57\n"},
      {OutputFormat::jsonl,
       "{\"time\":\"2024-05-01T10:15:30.123Z\",\"time_ns\":1714558530123000000,\"packet\":1,"
       "\"bytes\":37,\"plant\":\"Boiler house\",\"plant_number\":1,\"channels\":[{\"name\":"
       "\"Boiler\",\"points\":[{\"name\":\"T1\",\"type\":\"Temperature\",\"value\":21.5},"
       "{\"name\":\"L1\",\"type\":\"Level\",\"value\":57}]}]}\n"},
      {OutputFormat::csv,
       "time,packet,channel,point,type,value,plant_number,time_ns\n"
       "2024-05-01T10:15:30.123Z,1,Boiler,T1,Temperature,21.5,1,1714558530123000000\n"
       "2024-05-01T10:15:30.123Z,1,Boiler,L1,Level,57,1,1714558530123000000\n"},
      // Not decoded, so the broken packet shows too.
      {OutputFormat::hex,
       "2024-05-01T10:15:30.123Z  packet 1  37 bytes  "
       "250000000100000002000000"
       "426f696c657200"
       "543100"
       "0000000000803540"
       "4c3100"
       "39000000\n"
       "2024-05-01T10:15:31.623Z  packet 2  5 bytes  0500000001\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.records);
    // The fixture lives for the whole test, not for one pass of the loop, so the previous format's
    // lines would otherwise still be here.
    err.str("");
    RecordOutput output(false);
    ASSERT_TRUE(output.open(records.path(), {}).ok());
    PacketLog log(1, description, c.format, false, output);
    // Comes before the first packet so that the column names lead the CSV file; the other formats
    // expect no header line.
    ASSERT_TRUE(log.writeHeader().ok());
    logBoth(log);
    // Read while output is still open, so the records must have reached the file by the time
    // finish returns.
    EXPECT_EQ(contentsOf(records.path()), c.records);
    EXPECT_EQ(err.str(),
              "plant-logger: packet 2 (5 bytes) cannot be decoded: packet too short: 5 bytes, "
              "the header alone takes 8\n"
              "Summary: 2 packets, 2 values, 42 bytes, mean interval 1.500 s, longest interval "
              "1.500 s\n");
    EXPECT_EQ(log.getUndecodable(), 1u);
    EXPECT_FALSE(log.captureFailed());
  }
}

TEST_F(PacketLogTest, CapturesEveryPacketAsReceivedAndCountsOnlyDecodedValues) {
  const testing::TempFile capture("");
  RecordOutput output(false);
  ASSERT_TRUE(output.open(records.path(), {}).ok());
  // The true asks for the statistics table checked at the end of this test; the other tests pass
  // false and expect the summary alone.
  PacketLog log(1, description, OutputFormat::table, true, output);
  // Has to precede logBoth, since the reader below expects the very first packet.
  ASSERT_TRUE(log.recordTo(capture.path()).ok());
  logBoth(log);

  CaptureReader reader(capture.path());
  EXPECT_EQ(reader.getPlantNumber(), 1);
  CapturedPacket packet;
  ASSERT_TRUE(reader.next(packet));
  EXPECT_EQ(fromCaptureTime(packet.receivedAt), kFirst);
  EXPECT_EQ(packet.bytes, kBoiler);
  ASSERT_TRUE(reader.next(packet));
  EXPECT_EQ(fromCaptureTime(packet.receivedAt), kSecond);
  // The capture keeps the undecodable packet byte for byte, although the table records leave it
  // out.
  EXPECT_EQ(packet.bytes, kBroken);
  EXPECT_FALSE(reader.next(packet));

  // --stats counts the decoded packet's values only.
  const std::string lines = err.str();
  // The leading line end ties the match to the start of a row. With a single decoded value the
  // count is 1 and the four figures after it are equal.
  EXPECT_NE(lines.find("\nBoiler   T1     Temperature  1      21.5  21.5  21.5  21.5\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("\nBoiler   L1     Level        1      57    57    57    57\n"),
            std::string::npos)
      << lines;
}

TEST_F(PacketLogTest, AFailedWriteStopsTheLogWithOneLine) {
  RecordOutput output(false);
  // On Linux this device opens normally and fails writes with "No space left on device", so the
  // failure first shows in log.
  ASSERT_TRUE(output.open("/dev/full", {}).ok());
  PacketLog log(1, description, OutputFormat::hex, false, output);
  EXPECT_FALSE(log.log({1, 1, kFirst, kBoiler}));
  // Refused as well, but without a second message: the comparison below expects exactly one line.
  EXPECT_FALSE(log.log({1, 2, kSecond, kBoiler}));
  EXPECT_EQ(err.str(), "plant-logger: cannot write to /dev/full: No space left on device\n");
  // The summary counts what was written, and says so beside what was taken.
  log.finish(kSecond, false, 2);
  // err was not cleared, so the earlier message still leads. Nothing was written, which leaves no
  // interval to average: n/a.
  EXPECT_EQ(err.str(),
            "plant-logger: cannot write to /dev/full: No space left on device\n"
            "Summary: 2 packets received, 0 written, 0 values, 0 bytes, mean interval n/a, "
            "longest interval n/a\n");
}

}  // namespace
}  // namespace velquor::logger
