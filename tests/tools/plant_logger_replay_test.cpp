// plant-logger replay over capture files written here: the exact records in each format, a
// capture cut at a random byte, refusals, the pace and --stats. No module is loaded, so these
// run fast.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "program.h"
#include "support/temp_file.h"
#include "support/waiting.h"
#include "support/wake_up_lateness.h"
#include "velquor/capture.h"

namespace velquor::testing {
namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// Bounds each wait for a program or its output in the cases below. The two waits after a signal
// that must prove a prompt end use shorter limits of their own.
constexpr milliseconds kDeadline = kHangGuard;
// Nanoseconds since 1970 that fall on a whole second, so the digits after the second come only
// from the offsets added to it. csvRow relies on this when it puts its times together as text.
constexpr std::int64_t kStart = 1734000000000000000;  // 2024-12-12T10:40:00.000Z

// The names here fix the size of the capture header at 108 bytes, and the offsets 150, 159 and 212
// expected further down follow from it. A longer name or another point moves them all. The two
// points stand in the order in which packetOf lays out their values.
PlantDescription smallPlant() {
  PlantDescription plant("Small");
  plant.addChannel("C");
  plant.addPoint("L", "Level", 0, 100);
  plant.addPoint("T", "Temperature", 0, 50);
  return plant;
}

// A packet of channel C with both points: 30 bytes.
Bytes packetOf(std::int32_t level, double temperature) {
  // The first byte is the size of the whole packet: 16 bytes here, 4 for the level, 2 for the name
  // T with its zero byte and 8 for the double make 30. Each name ends in a zero byte.
  Bytes packet = {30, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'C', 0, 'L', 0};
  // Low byte first whatever the host, so level 5 becomes 05 00 00 00. The cast to unsigned comes
  // before the shift so that a negative level shifts as a plain bit pattern.
  for (int shift = 0; shift < 32; shift += 8) {
    packet.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(level) >> shift));
  }
  packet.push_back('T');
  packet.push_back(0);
  // The double goes in with the host's byte order. On a little-endian machine 0.5 ends in e0 3f,
  // which is what the hex records below expect.
  unsigned char bits[8];
  std::memcpy(bits, &temperature, 8);
  packet.insert(packet.end(), bits, bits + 8);
  return packet;
}

// Five packets, 100 ms apart from 7 ms after start, with levels 1 to 5 and temperatures 0.5 to
// 2.5.
class SmallCapture {
 public:
  // The writer is local, so it is destroyed before the constructor returns and no test reads the
  // file while it is still being written. The file then holds a header and five records, 108 + 5 *
  // 42 = 318 bytes.
  explicit SmallCapture(std::int64_t start = kStart) {
    CaptureWriter writer(file.path(), 1, smallPlant());
    for (int i = 0; i < 5; ++i) {
      // The packet is a temporary that lives until the end of this statement, so its data pointer
      // holds for the call. The extra 7 ms give the times 007, 107, 207, 307 and 407 ms after the
      // start, which show whether the milliseconds keep their leading zeros.
      writer.write(start + i * 100'000'000LL + 7'000'000, packetOf(i + 1, 0.5 * (i + 1)).data(),
                   30);
    }
  }
  const std::string& path() const { return file.path(); }

 private:
  // Initialised before the constructor's body runs, so the writer there already has a path to
  // open.
  TempFile file{""};
};

// Puts the program and its subcommand in front of the arguments. The vector is taken by value, so
// a caller's own list stays as it was and can be used again.
std::vector<std::string> replay(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {VELQUOR_PLANT_LOGGER, "replay"});
  return arguments;
}

// The two rows of one packet, L before T, with the same time in both forms. The tenth of a second
// is packet - 1 as a single digit: packet 3 gives .207Z and 1734000000207000000. This holds for
// packets 1 to 10 only; looped computes later times instead. The temperature comes as text because
// std::to_string would turn 0.5 into 0.500000.
std::string csvRow(int packet, int level, const char* temperature) {
  const std::string time = "2024-12-12T10:40:00." + std::to_string(packet - 1) + "07Z";
  const std::string rowEnd = ",1,1734000000" + std::to_string(packet - 1) + "07000000\n";
  return time + "," + std::to_string(packet) + ",C,L,Level," + std::to_string(level) + rowEnd +
         time + "," + std::to_string(packet) + ",C,T,Temperature," + temperature + rowEnd;
}

// The values SmallCapture writes, 0.5 * (i + 1), in the form the records show them: no trailing
// zeros and no point for whole numbers. Index i belongs to packet i + 1.
const char* const kTemperatures[] = {"0.5", "1", "1.5", "2", "2.5"};

TEST(PlantLoggerReplayTest, ShowsEveryRecordWithItsRecordedTime) {
  const SmallCapture capture;
  const Finished csv = runProgram(replay({capture.path(), "--format", "csv"}), kDeadline);
  ASSERT_TRUE(csv.ending.has_value());
  EXPECT_EQ(csv.ending->exitCode, 0) << csv.err;
  std::string expected = "time,packet,channel,point,type,value,plant_number,time_ns\n";
  for (int i = 0; i < 5; ++i) expected += csvRow(i + 1, i + 1, kTemperatures[i]);
  EXPECT_EQ(csv.out, expected);
  // Five packets of two points and 30 bytes give 10 values and 150 bytes. The mean is taken over
  // the four gaps between packets: 400 ms / 4 = 0.100 s.
  EXPECT_EQ(csv.err,
            "Summary: 5 packets, 10 values, 150 bytes, mean interval 0.100 s, longest interval "
            "0.100 s\n");

  const Finished hex = runProgram(replay({capture.path(), "--format", "hex"}), kDeadline);
  ASSERT_TRUE(hex.ending.has_value());
  EXPECT_EQ(hex.ending->exitCode, 0) << hex.err;
  // The first line alone, with its newline. In the bytes, 1e is the size 30, 4300 and 4c00 are the
  // names C and L, 01000000 is level 1, 5400 is T and the last eight bytes are 0.5.
  EXPECT_EQ(hex.out.substr(0, hex.out.find('\n') + 1),
            "2024-12-12T10:40:00.007Z  packet 1  30 bytes  "
            "1e000000010000000200000043004c00010000005400000000000000e03f\n");
  // The hex format has no header line, so newlines count packets.
  EXPECT_EQ(countOf(hex.out, "\n"), 5u);
  // Packet 5 differs from packet 1 in its level, 05000000, and its temperature: 2.5 ends in 0440.
  EXPECT_NE(hex.out.find("2024-12-12T10:40:00.407Z  packet 5  30 bytes  "
                         "1e000000010000000200000043004c000500000054000000000000000440\n"),
            std::string::npos)
      << hex.out;
}

TEST(PlantLoggerReplayTest, ACaptureCutAtARandomByteShowsEveryWholePacketBeforeTheCut) {
  const SmallCapture capture;
  const std::string bytes = contentsOf(capture.path());
  // The header of smallPlant() takes 108 bytes, each record 42.
  constexpr std::size_t kHeader = 108;
  // A record is 12 bytes of its own header and the 30 bytes of the packet.
  constexpr std::size_t kRecord = 42;
  // Ties the two constants to the file as written. If the layout or smallPlant changes, the test
  // stops here and not in a confusing mismatch of messages later.
  ASSERT_EQ(bytes.size(), kHeader + 5 * kRecord);
  std::random_device seed;
  const unsigned int seedValue = seed();
  std::mt19937 random(seedValue);
  // From 109 to 317: the header is whole with at least one byte after it, and at least one byte of
  // the last record is missing.
  const std::size_t cut =
      std::uniform_int_distribution<std::size_t>(kHeader + 1, bytes.size() - 1)(random);
  // The seed and the cut appear with a failure, so the same cut can be tried again.
  SCOPED_TRACE("seed " + std::to_string(seedValue) + ", cut at byte " + std::to_string(cut));
  // The cuts at 150, 192, 234 and 276 leave a shorter capture that ends cleanly after a whole
  // record, so there is no error to expect.
  if ((cut - kHeader) % kRecord == 0) GTEST_SKIP() << "a cut between two records is no cut";
  ASSERT_EQ(::truncate(capture.path().c_str(), static_cast<off_t>(cut)), 0);

  const Finished run = runProgram(replay({capture.path(), "--format", "csv"}), kDeadline);
  ASSERT_TRUE(run.ending.has_value());
  // The status reports the cut even though the whole packets before it are still shown.
  EXPECT_EQ(run.ending->exitCode, 1);
  // Integer division drops the partial record. A cut at 200 gives (200 - 108) / 42 = 2 whole
  // packets; record 3 then starts at 108 + 84 = 192 and has 8 bytes present.
  const std::size_t whole = (cut - kHeader) / kRecord;
  std::string expected = "time,packet,channel,point,type,value,plant_number,time_ns\n";
  for (std::size_t i = 0; i < whole; ++i) {
    expected += csvRow(static_cast<int>(i + 1), static_cast<int>(i + 1), kTemperatures[i]);
  }
  EXPECT_EQ(run.out, expected);
  const std::size_t start = kHeader + whole * kRecord;
  const std::size_t present = cut - start;
  const std::string where = "plant-logger: " + capture.path() + ": cut off at byte " +
                            std::to_string(cut) + " inside packet record " +
                            std::to_string(whole + 1) + " (starting at byte " +
                            std::to_string(start) + "): ";
  // The message counts within the part that was cut. With 8 bytes present it says 8 of 12 header
  // bytes; with 18 it says 6 of 30 packet bytes. Exactly 12 means a whole header and 0 packet
  // bytes.
  const std::string why = present < 12
                              ? std::to_string(present) + " of its 12 header bytes present"
                              : std::to_string(present - 12) + " of its 30 packet bytes present";
  // Just the first line is compared, since standard error can go on after the message about the
  // cut.
  EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), where + why + "\n");
}

TEST(PlantLoggerReplayTest, RefusesWhatIsNoCaptureInOneLine) {
  const SmallCapture capture;
  const TempFile text("{\"Plants\": {}}\n");
  std::string bytes = contentsOf(capture.path());
  // Changes the format version and leaves the signature before it whole, so the file gets past the
  // signature check and is refused for its version.
  bytes[8] = 9;
  const TempFile future(bytes);
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {text.path(), "plant-logger: " + text.path() +
                        ": not a capture file: it does not begin with the capture signature\n"},
      {future.path(), "plant-logger: " + future.path() +
                          ": capture format version 9 is not supported; this build reads "
                          "version 1\n"},
      {"/nonexistent/run.vqc",
       "plant-logger: /nonexistent/run.vqc: cannot open: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Finished run = runProgram(replay({c.file}), kDeadline);
    ASSERT_TRUE(run.ending.has_value());
    EXPECT_EQ(run.ending->exitCode, 1);
    EXPECT_EQ(run.out, "");
    // The whole of standard error is compared, so a second line, such as a summary, would fail the
    // case.
    EXPECT_EQ(run.err, c.message);
  }
}

TEST(PlantLoggerReplayTest, NeverWritesOverTheCaptureItReplays) {
  const SmallCapture capture;
  const std::string bytes = contentsOf(capture.path());
  // The same path as input and output. Opening the output first would empty the capture before a
  // byte of it was read, so the refusal must come before the output is opened.
  const Finished run = runProgram(replay({capture.path(), "--output", capture.path()}), kDeadline);
  ASSERT_TRUE(run.ending.has_value());
  // Status 2 marks a wrong command line, as for a bad --speed or --count; a capture that cannot be
  // read gives 1.
  EXPECT_EQ(run.ending->exitCode, 2);
  EXPECT_NE(run.err.find(capture.path()), std::string::npos) << run.err;
  EXPECT_EQ(contentsOf(capture.path()), bytes);
}

// The whole run takes at least the scaled span; the span from the first record seen to the last,
// which leaves the program's start and end out (long under a sanitizer on a busy machine), stays
// short of the span one slower speed would take.
TEST(PlantLoggerReplayTest, KeepsTheRecordedPaceOrGoesFaster) {
  const SmallCapture capture;  // 400 ms from the first packet to the last
  // The two limits apply to different measurements: atLeast to the time from before the program's
  // start, spanBelow to the time between seeing packet 1 and seeing packet 5. At speed 4 the 400
  // ms shrink to 100 ms, and 250 ms is still well short of the recorded pace.
  struct Case {
    const char* speed;
    milliseconds atLeast;
    milliseconds spanBelow;
  };
  const Case cases[] = {
      {"recorded", milliseconds(400), milliseconds(700)},
      {"4", milliseconds(100), milliseconds(250)},
      {"max", milliseconds(0), milliseconds(100)},
  };
  const WakeUpLateness lateness;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    // Taken before the program starts, so a slow start or a late look can only lengthen the time
    // and never break the lower limit.
    const auto started = std::chrono::steady_clock::now();
    Program program(replay({capture.path(), "--speed", c.speed}));
    // The two spaces on each side keep packet 1 from matching a longer number such as 10.
    ASSERT_TRUE(program.waitForOut("  packet 1  ", kDeadline)) << program.err();
    // This moment may come late, after packet 1 was really written, which shortens the span. That
    // is why the span is held to an upper limit only.
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.waitForOut("  packet 5  ", kDeadline)) << program.err();
    const auto span = std::chrono::steady_clock::now() - first;
    const auto ending = program.wait(kDeadline);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->exitCode, 0) << program.err();
    EXPECT_EQ(countOf(program.out(), "  packet "), 5u);
    EXPECT_GE(took, c.atLeast);
    // Four gaps the replay sleeps, and this thread's looks at the output (every 20 ms).
    EXPECT_LT(span, c.spanBelow + lateness.margin(5));
  }
  // A speed of 0 would never reach the second packet, so it is refused as a wrong argument.
  const Finished bad = runProgram(replay({capture.path(), "--speed", "0"}), kDeadline);
  ASSERT_TRUE(bad.ending.has_value());
  EXPECT_EQ(bad.ending->exitCode, 2);
}

TEST(PlantLoggerReplayTest, StopsOnCtrlCWithTheRecordsSoFarAndTheSummary) {
  const TempFile capture("");
  {
    // The block ends the writer's life before the program opens the file.
    CaptureWriter writer(capture.path(), 1, smallPlant());
    writer.write(kStart + 7'000'000, packetOf(1, 0.5).data(), 30);
    // Exactly 60 s after the first packet, so at the recorded pace the signal finds the replay
    // asleep between the two.
    writer.write(kStart + 60'007'000'000LL, packetOf(2, 1.0).data(), 30);  // a minute later
  }
  Program program(replay({capture.path(), "--speed", "recorded", "--format", "csv"}));
  // The last row of packet 1. Once it shows, both rows of the packet are out, so the exact output
  // compared below does not depend on when the signal lands.
  ASSERT_TRUE(program.waitForOut(",1,C,T,Temperature,0.5,1,1734000000007000000\n", kDeadline))
      << program.err();
  program.signal(SIGINT);
  const auto ending = program.wait(kDeadline);
  ASSERT_TRUE(ending.has_value());
  // Tells an exit of the program's own from a death by the signal. The status is 128 plus the
  // signal's number, and SIGINT is 2.
  EXPECT_TRUE(ending->exited);
  EXPECT_EQ(ending->exitCode, 130);
  EXPECT_EQ(program.out(),
            "time,packet,channel,point,type,value,plant_number,time_ns\n" + csvRow(1, 1, "0.5"));
  // One packet has no gap before or after it, so both intervals are n/a and not zero.
  EXPECT_EQ(program.err(),
            "plant-logger: interrupted; stopping\n"
            "Summary: 1 packet, 2 values, 30 bytes, mean interval n/a, longest interval n/a\n");
}

// A replay onto an output that nobody reads is held up in a write; a second signal ends it
// anyway, after a grace of a second for that write, with the signal's status, no summary and
// whole records.
TEST(PlantLoggerReplayTest, ASecondSignalEndsAReplayHeldUpByItsOutput) {
  const TempFile capture("");
  {
    CaptureWriter writer(capture.path(), 1, smallPlant());
    // Times 1 ns apart leave nothing to wait for between packets, and 5000 JSON lines are far more
    // than a pipe holds, so the program is sure to get stuck in its output.
    for (int i = 0; i < 5000; ++i) writer.write(kStart + i, packetOf(i, 0.5).data(), 30);
  }
  const WakeUpLateness lateness;
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
    Streams streams;
    // The test does not read this pipe until the program has ended, and that is what blocks the
    // writer.
    streams.outputPipe = true;
    Program program(replay({capture.path(), "--format", "jsonl"}), streams,
                    {endingAtOnceUnderThreadSanitizer()});
    // The signals must arrive while the write is already stuck. Sent earlier, they could end the
    // replay before its output held anything up.
    ASSERT_TRUE(program.waitForOutputBlocked(kDeadline)) << program.err();
    program.signal(signalNumber);
    // A second signal sent while the first is still pending would merge with it.
    std::this_thread::sleep_for(milliseconds(200));
    const auto sent = std::chrono::steady_clock::now();
    program.signal(signalNumber);
    const auto ending = program.wait(kDeadline);
    ASSERT_TRUE(ending.has_value());
    // Room for the grace of one second and for a slow machine. The notice and the missing summary
    // checked below are what tell this end from that of a single signal.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, milliseconds(2500) + lateness.margin(3));
    EXPECT_TRUE(ending->exited);
    EXPECT_EQ(ending->exitCode, 128 + signalNumber);
    const std::string err = program.err();
    const std::string notice = std::string("plant-logger: ") +
                               (signalNumber == SIGINT ? "interrupted" : "terminated") +
                               " again; ending at once, without the summary\n";
    ASSERT_GE(err.size(), notice.size());
    // Compared at the end of the text because the first signal may have left its own line before
    // it.
    EXPECT_EQ(err.substr(err.size() - notice.size()), notice) << err;
    EXPECT_EQ(err.find("Summary: "), std::string::npos) << err;
    const std::string out = program.out();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    std::istringstream lines(out);
    // A record cut short by the sudden end would lack its closing brackets, and a write begun in
    // mid-record would lack the opening key. Together with the final newline this shows that the
    // output holds whole records.
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line.rfind("{\"time\":", 0), 0u) << line;
      EXPECT_EQ(line.substr(line.size() - 2), "]}") << line;
    }
  }
}

TEST(PlantLoggerReplayTest, StatsGivesEveryPointAfterTheSummary) {
  const SmallCapture capture;
  const Finished run = runProgram(replay({capture.path(), "--stats"}), kDeadline);
  ASSERT_TRUE(run.ending.has_value());
  EXPECT_EQ(run.ending->exitCode, 0) << run.err;
  // The levels 1 to 5 have the mean 3 and the temperatures 0.5 to 2.5 the mean 1.5. In the default
  // format the table goes to standard error, after the summary.
  EXPECT_EQ(run.err,
            "Summary: 5 packets, 10 values, 150 bytes, mean interval 0.100 s, longest interval "
            "0.100 s\n"
            "channel  point  type         count  min  mean  max  last\n"
            "C        L      Level        5      1    3     5    5\n"
            "C        T      Temperature  5      0.5  1.5   2.5  2.5\n");
}

// An output whose reader takes nothing (a FIFO never read): the replay has queued every record
// and waits for the output as long as it takes, until a stop, which gives the output 2 s more and
// then says how many records it could not write.
TEST(PlantLoggerReplayTest, AStopEndsTheReplayWhateverTheOutputDoes) {
  // The list of 300 points as JSON, P0 to P299, with a comma before each but the first. The many
  // points make each record wide.
  std::string points;
  for (int i = 0; i < 300; ++i) {
    if (i != 0) points += ",";
    points += R"({"Name": "P)" + std::to_string(i) + R"(", "Type": "Level", "Min": 0, "Max": 9})";
  }
  // Records of about 10 KB each in a table: a few fill the pipe's 64 KiB.
  const TempFile configuration(R"({"Plants": {"Number of plants": 1, "Descriptions": [
      {"Name": "Wide", "Channels": [{"Name": "C", "Points": [)" +
                               points + "]}]}]}}");
  const TempFile capture("");
  const Finished generated =
      runProgram({VELQUOR_PLANT_LOGGER, "generate", configuration.path(), "--count", "100",
                  "--start", "0", "--record", capture.path(), "--quiet"},
                 kDeadline);
  ASSERT_TRUE(generated.ending.has_value());
  ASSERT_EQ(generated.ending->exitCode, 0) << generated.err;

  Fifo fifo;
  Program program(replay({capture.path(), "--output", fifo.path()}));
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  // Half of the pipe's 64 KiB proves that records are flowing without relying on how full the last
  // write leaves it. The loop has a deadline of its own, and the assertion after it reports a
  // program that never wrote enough.
  while (fifo.held() < std::size_t{32} * 1024 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_GE(fifo.held(), 32u * 1024u) << program.err();
  // The program is still running with nobody reading, so it waits for its output and does not give
  // up by itself.
  ASSERT_FALSE(program.wait(milliseconds(300)).has_value()) << program.err();
  program.signal(SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  const auto ending = program.wait(kDeadline);
  ASSERT_TRUE(ending.has_value()) << "still running after the stop: " << program.err();
  EXPECT_GE(std::chrono::steady_clock::now() - sent, milliseconds(2000));
  // Status 1 and not 143: records were lost, and that outweighs the signal.
  EXPECT_EQ(ending->exitCode, 1);
  // The wide plant's builds often select nothing, so packets come after silences past 3 s: the
  // first is named as it comes, the others counted before the summary; nothing else comes.
  std::string err = program.err();
  // Both parts must hold: the line starts as a packet notice, and the words about the silence come
  // before the first newline. If they are missing, find gives npos, the comparison fails and the
  // text stays whole for the strict checks below.
  if (err.rfind("plant-logger: packet ", 0) == 0 &&
      err.find(" a silence longer than the 3 s") < err.find('\n')) {
    err.erase(0, err.find('\n') + 1);
  }
  static const std::regex kCounted(
      "plant-logger: [0-9]+ silences longer than 3 s, the longest "
      "[0-9.]+ s\n");
  const std::string stopping = "plant-logger: terminated; stopping\n";
  ASSERT_EQ(err.find(stopping), 0u) << err;
  err.erase(0, stopping.size());
  // Removes one such line at most, so a second one directly before the summary would still fail
  // the next check.
  err = std::regex_replace(err, kCounted, "", std::regex_constants::format_first_only);
  EXPECT_EQ(err.find("Summary: "), 0u) << err;
  // The number of records in front of these words depends on how much the FIFO took, so only the
  // rest of the line is compared.
  const std::string tail =
      " records not written: " + fifo.path() + " took no more within 2 s of the stop\n";
  ASSERT_GE(err.size(), tail.size());
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
}

// For programs, --stats comes as records after the last packet record, where the records go;
// standard error keeps the summary alone.
TEST(PlantLoggerReplayTest, StatsFollowTheFormatIntoTheRecords) {
  const SmallCapture capture;
  std::string csv = "time,packet,channel,point,type,value,plant_number,time_ns\n";
  for (int i = 0; i < 5; ++i) csv += csvRow(i + 1, i + 1, kTemperatures[i]);
  // The statistics have other columns than the packets, so they bring a second header line. Their
  // first field, stats, tells their rows from the packet rows.
  csv +=
      "record,plant_number,channel,point,type,count,min,mean,max,last\n"
      "stats,1,C,L,Level,5,1,3,5,5\n"
      "stats,1,C,T,Temperature,5,0.5,1.5,2.5,2.5\n";
  const struct {
    const char* format;
    // For csv this is the whole expected output. For jsonl it begins with the end of packet 5's
    // record, which shows that the statistics follow it directly.
    std::string tail;  // the end of the output
  } kCases[] = {
      {"csv", csv},
      {"jsonl",
       "\"value\":2.5}]}]}\n"
       "{\"record\":\"stats\",\"plant\":\"Small\",\"plant_number\":1,\"channel\":\"C\","
       "\"point\":\"L\",\"type\":\"Level\",\"count\":5,\"min\":1,\"mean\":3,\"max\":5,"
       "\"last\":5}\n"
       "{\"record\":\"stats\",\"plant\":\"Small\",\"plant_number\":1,\"channel\":\"C\","
       "\"point\":\"T\",\"type\":\"Temperature\",\"count\":5,\"min\":0.5,\"mean\":1.5,"
       "\"max\":2.5,\"last\":2.5}\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.format);
    const Finished run =
        runProgram(replay({capture.path(), "--format", c.format, "--stats"}), kDeadline);
    ASSERT_TRUE(run.ending.has_value());
    EXPECT_EQ(run.ending->exitCode, 0) << run.err;
    // Without this check a short output would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(run.out.size(), c.tail.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - c.tail.size()), c.tail);
    // An exact match, so the table that --stats otherwise prints here must be absent.
    EXPECT_EQ(run.err,
              "Summary: 5 packets, 10 values, 150 bytes, mean interval 0.100 s, longest interval "
              "0.100 s\n");
  }
}

const std::string kCsvHeader = "time,packet,channel,point,type,value,plant_number,time_ns\n";
const std::string kFiveSummary =
    "Summary: 5 packets, 10 values, 150 bytes, mean interval 0.100 s, longest interval 0.100 s\n";

// "-" reads the capture from standard input as it comes, so a record shows before the next one
// is written.
TEST(PlantLoggerReplayTest, ReadsACaptureFromStandardInputAsItComes) {
  const SmallCapture capture;
  const std::string bytes = contentsOf(capture.path());
  Program program(replay({"-", "--format", "csv"}), Streams{true});
  // The header and the first record, 150 bytes. The rest is held back until record 1 has shown, so
  // a replay that first read its input to the end would time out on the next line.
  program.input(bytes.substr(0, 108 + 42));
  ASSERT_TRUE(program.waitForOut(csvRow(1, 1, "0.5"), kDeadline)) << program.err();
  program.input(bytes.substr(108 + 42));
  // The end of the input is what ends the replay; with the pipe left open it would wait for
  // another record.
  program.closeInput();
  const auto ending = program.wait(kDeadline);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->exitCode, 0) << program.err();
  std::string expected = kCsvHeader;
  for (int i = 0; i < 5; ++i) expected += csvRow(i + 1, i + 1, kTemperatures[i]);
  EXPECT_EQ(program.out(), expected);
  EXPECT_EQ(program.err(), kFiveSummary);
}

// A writer that stalls holds no stop: the replay waits for its input and its signals together.
TEST(PlantLoggerReplayTest, StopsWhileStandardInputHasNothingMore) {
  const SmallCapture capture;
  Program program(replay({"-", "--format", "csv"}), Streams{true});
  // The input stops after a whole record and stays open, so neither an end of file nor a cut can
  // finish the run. Only the signal can.
  program.input(contentsOf(capture.path()).substr(0, 108 + 42));
  ASSERT_TRUE(program.waitForOut(csvRow(1, 1, "0.5"), kDeadline)) << program.err();
  program.signal(SIGTERM);
  const auto ending = program.wait(milliseconds(2000));
  ASSERT_TRUE(ending.has_value()) << "still waiting for its input";
  // 128 + 15, the number of SIGTERM.
  EXPECT_EQ(ending->exitCode, 143);
  EXPECT_EQ(program.out(), kCsvHeader + csvRow(1, 1, "0.5"));
  EXPECT_EQ(program.err(),
            "plant-logger: terminated; stopping\n"
            "Summary: 1 packet, 2 values, 30 bytes, mean interval n/a, longest interval n/a\n");
}

// What cannot be read from standard input names it as the file.
TEST(PlantLoggerReplayTest, NamesStandardInputForWhatCannotBeRead) {
  const SmallCapture capture;
  const std::string bytes = contentsOf(capture.path());
  // Three ways to fail: no bytes, the wrong bytes, and a cut. In the last case record 2 starts at
  // 108 + 42 = 150, and 9 more bytes end at 159.
  const struct {
    std::string input;
    std::string firstLine;
  } kCases[] = {
      {"", "plant-logger: standard input: not a capture file: it is empty\n"},
      {"{}\n",
       "plant-logger: standard input: not a capture file: it does not begin with the capture "
       "signature\n"},
      {bytes.substr(0, 108 + 42 + 9),
       "plant-logger: standard input: cut off at byte 159 inside packet record 2 (starting at "
       "byte 150): 9 of its 12 header bytes present\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.firstLine);
    Program program(replay({"-"}), Streams{true});
    program.input(c.input);
    program.closeInput();
    const auto ending = program.wait(kDeadline);
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->exitCode, 1);
    EXPECT_EQ(program.err().substr(0, program.err().find('\n') + 1), c.firstLine);
  }
  // With a terminal as standard input the replay refuses at once and does not wait for someone to
  // type a capture.
  TerminalProgram typed(replay({"-"}));
  EXPECT_TRUE(
      typed.waitFor("plant-logger: standard input: is a terminal, not a capture", kDeadline))
      << typed.output();
  const auto ending = typed.wait(kDeadline);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->exitCode, 1);
}

// The packet numbers and time_ns of a CSV replay, a pair per packet.
std::vector<std::pair<std::uint64_t, std::int64_t>> packetsOfCsv(const std::string& csv) {
  std::vector<std::pair<std::uint64_t, std::int64_t>> packets;
  std::istringstream rows(csv);
  std::string row;
  std::getline(rows, row);  // the header
  while (std::getline(rows, row)) {
    // The packet number is the second field and the time the last one, so the fields between need
    // no parsing. A row of packet 3 gives the pair 3 and 1734000000207000000. Rows of --stats
    // would not parse here.
    const std::size_t number = row.find(',') + 1;
    const std::uint64_t packet = std::stoull(row.substr(number, row.find(',', number) - number));
    const std::int64_t time = std::stoll(row.substr(row.rfind(',') + 1));
    // A packet has a row for each point, one after the other with the same number, so only the
    // first is kept. A packet shown twice in a row would pass as one.
    if (packets.empty() || packets.back().first != packet) packets.emplace_back(packet, time);
  }
  return packets;
}

// Packets numbered first to last of SmallCapture looped: a round takes its span, 400 ms, and one
// mean gap, 100 ms.
std::vector<std::pair<std::uint64_t, std::int64_t>> looped(std::uint64_t first,
                                                           std::uint64_t last) {
  std::vector<std::pair<std::uint64_t, std::int64_t>> packets;
  for (std::uint64_t packet = first; packet <= last; ++packet) {
    // Packets count from 1, hence the subtraction. Packet 12 is in round 2 at index 1: 7 + 100 + 2
    // * 500 = 1107 ms after kStart. Numbers and times run on and do not start again with a round.
    const auto round = static_cast<std::int64_t>((packet - 1) / 5);
    const auto index = static_cast<std::int64_t>((packet - 1) % 5);
    packets.emplace_back(packet,
                         kStart + 7'000'000 + index * 100'000'000LL + round * 500'000'000LL);
  }
  return packets;
}

TEST(PlantLoggerReplayTest, FromCountAndLoopPickThePacketsNumbersAndTimesGoOn) {
  const SmallCapture capture;
  // Without --loop, a --count beyond the end shows what there is and still succeeds. Packet
  // 5000003 lies a million rounds on, about 500,000 s of recorded time, so its case passes in time
  // only if the replay skips ahead without waiting. Input from a pipe cannot be read a second
  // time, yet it must loop too.
  const struct {
    std::vector<std::string> arguments;
    bool fromInput;  // the capture through a pipe on standard input
    std::vector<std::pair<std::uint64_t, std::int64_t>> packets;
  } kCases[] = {
      {{"--from", "3"}, false, looped(3, 5)},
      {{"--count", "2"}, false, looped(1, 2)},
      {{"--count", "9"}, false, looped(1, 5)},
      {{"--from", "4", "--count", "1"}, false, looped(4, 4)},
      {{"--loop", "--count", "12"}, false, looped(1, 12)},
      {{"--loop", "--from", "23", "--count", "3"}, false, looped(23, 25)},
      {{"--loop", "--from", "5000003", "--count", "1"}, false, looped(5000003, 5000003)},
      {{"--from", "5", "--count", "3"}, true, looped(5, 5)},
      {{"--loop", "--from", "4", "--count", "8"}, true, looped(4, 11)},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> arguments = {c.fromInput ? "-" : capture.path(), "--format", "csv"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Program program(replay(arguments), Streams{c.fromInput});
    SCOPED_TRACE(::testing::PrintToString(arguments));
    if (c.fromInput) {
      program.input(contentsOf(capture.path()));
      program.closeInput();
    }
    const auto ending = program.wait(kDeadline);
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->exitCode, 0) << program.err();
    EXPECT_EQ(packetsOfCsv(program.out()), c.packets);
    // The summary counts the packets shown, not those skipped by --from. The text stops before the
    // plural s so that it fits one packet as well as several.
    EXPECT_EQ(program.err().find("Summary: " + std::to_string(c.packets.size()) + " packet"), 0u)
        << program.err();
  }
}

// Between rounds the replay waits one mean gap, as between packets; a loop ends on a signal.
TEST(PlantLoggerReplayTest, ALoopKeepsTheRecordedPaceAcrossRoundsUntilStopped) {
  const SmallCapture capture;
  const WakeUpLateness lateness;
  const auto started = std::chrono::steady_clock::now();
  Program program(replay({capture.path(), "--loop", "--speed", "recorded", "--format", "hex"}));
  ASSERT_TRUE(program.waitForOut("  packet 1  ", kDeadline)) << program.err();
  const auto first = std::chrono::steady_clock::now();  // the program's start left out
  ASSERT_TRUE(program.waitForOut("  packet 11  ", kDeadline)) << program.err();
  // Two measurements, as in the test of the pace: the one from before the start serves the lower
  // limit, and the one from the first packet seen serves the upper limit.
  const auto took = std::chrono::steady_clock::now() - started;
  const auto span = std::chrono::steady_clock::now() - first;
  program.signal(SIGTERM);
  const auto ending = program.wait(kDeadline);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->exitCode, 143);
  EXPECT_GE(took, milliseconds(1000));  // ten gaps of 100 ms, two of them between rounds
  EXPECT_LT(span, milliseconds(3000) + lateness.margin(11));
  // Packet 11 opens the third round: two rounds of 500 ms and the first offset of 7 ms make 1.007
  // s. The recorded time goes on with the packet numbers.
  EXPECT_NE(program.out().find("2024-12-12T10:40:01.007Z  packet 11  30 bytes"), std::string::npos)
      << program.out();
}

TEST(PlantLoggerReplayTest, ALoopOverACutCapturePlaysItsWholePacketsAndSaysTheCutOnce) {
  const SmallCapture capture;
  // Cut at byte 212, with two whole records and 20 bytes of the third. Both runs below read this
  // same shortened file.
  ASSERT_EQ(::truncate(capture.path().c_str(), 108 + 2 * 42 + 20), 0);
  for (const bool fromInput : {false, true}) {
    SCOPED_TRACE(fromInput ? "standard input" : "file");
    Program program(
        replay({fromInput ? "-" : capture.path(), "--format", "csv", "--loop", "--count", "5"}),
        Streams{fromInput});
    if (fromInput) {
      program.input(contentsOf(capture.path()));
      program.closeInput();
    }
    const auto ending = program.wait(kDeadline);
    ASSERT_TRUE(ending.has_value());
    // The count of 5 is reached, yet the status still tells of the cut.
    EXPECT_EQ(ending->exitCode, 1);
    // Rounds of two packets: a span of 100 ms and a mean gap of 100 ms.
    const std::vector<std::pair<std::uint64_t, std::int64_t>> expected = {
        {1, kStart + 7'000'000},
        {2, kStart + 107'000'000},
        {3, kStart + 207'000'000},
        {4, kStart + 307'000'000},
        {5, kStart + 407'000'000}};
    EXPECT_EQ(packetsOfCsv(program.out()), expected);
    // Five packets from rounds of two pass the cut more than once, but the message must not come
    // again with each round.
    EXPECT_EQ(countOf(program.err(), "cut off at byte 212 inside packet record 3"), 1u)
        << program.err();
  }
}

TEST(PlantLoggerReplayTest, SaysWhyFromOrLoopShowsNoMore) {
  const SmallCapture capture;
  // The last packet lies 193 ms before the largest time, so the capture itself fits. Packet 6
  // would also fit, 93 ms before the limit, but packet 10 would not: a round that cannot finish is
  // not begun, which is why five packets are shown. A start less than 407 ms before the limit
  // would overflow while the capture is written.
  const SmallCapture late(std::numeric_limits<std::int64_t>::max() - 600'000'000);
  // The writer made and destroyed on the next line leaves a valid capture with a header and no
  // records. That differs from a file of no bytes, which is refused as not being a capture.
  const TempFile empty("");
  { CaptureWriter writer(empty.path(), 1, smallPlant()); }
  // Having nothing to show is no error and gives 0, running out of representable times gives 1,
  // and a number that can never be valid, such as packet 0, gives 2. The largest 64-bit number
  // checks that working out its time ends in the message and does not wrap around to an early
  // time.
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string firstLine;  // of standard error; empty: not looked at
    std::size_t packets;
  } kCases[] = {
      {{capture.path(), "--from", "6"},
       0,
       "plant-logger: --from 6: the capture has 5 packets; none shown\n",
       0},
      {{empty.path(), "--loop"},
       0,
       "plant-logger: --loop: the capture has no whole packet to play again\n",
       0},
      // The second round would end 300 ms past the last time a record holds.
      {{late.path(), "--loop"},
       1,
       "plant-logger: --loop: the next round's times would pass the last time a record holds, "
       "2262-04-11T23:47:16.854Z; stopping\n",
       5},
      {{late.path(), "--loop", "--from", "12"},
       1,
       "plant-logger: --loop: the next round's times would pass the last time a record holds, "
       "2262-04-11T23:47:16.854Z; stopping\n",
       0},
      {{capture.path(), "--loop", "--from", "18446744073709551615"},
       1,
       "plant-logger: --loop: packet 18446744073709551615 would come after the last time a "
       "record holds, 2262-04-11T23:47:16.854Z; stopping\n",
       0},
      {{capture.path(), "--from", "0"}, 2, "", 0},
      {{capture.path(), "--count", "0"}, 2, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::vector<std::string> arguments = c.arguments;
    // Hex gives one line per packet and no header, so the newlines counted at the end are the
    // packets shown.
    arguments.insert(arguments.end(), {"--format", "hex"});
    const Finished run = runProgram(replay(arguments), kDeadline);
    ASSERT_TRUE(run.ending.has_value());
    EXPECT_EQ(run.ending->exitCode, c.exitCode) << run.err;
    if (!c.firstLine.empty()) {
      EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.firstLine);
    }
    EXPECT_EQ(countOf(run.out, "\n"), c.packets);
  }
}

// Opening a FIFO waits for its reader, saying so, while the signals are heard: a stop ends the
// wait with the summary of nothing shown and the stop's status.
TEST(PlantLoggerReplayTest, ASignalEndsTheWaitForAFifoToBeRead) {
  const SmallCapture capture;
  // Serves for its unique path; the FIFO takes that name with a suffix.
  const TempFile beside("");
  const std::string fifo = beside.path() + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Program program(replay({capture.path(), "--output", fifo}));
  const std::string waiting =
      "plant-logger: waiting for a reader of the FIFO " + fifo + "; Ctrl-C stops\n";
  // The notice shows that the program has reached the wait, so the signal meets the wait and not
  // the start of the program.
  ASSERT_TRUE(program.waitForErr(waiting, milliseconds(5000))) << program.err();
  program.signal(SIGTERM);
  // The result is checked only after the FIFO is removed, because a failed ASSERT returns from the
  // test at once and would leave it behind.
  const auto ending = program.wait(milliseconds(5000));
  ::unlink(fifo.c_str());
  ASSERT_TRUE(ending.has_value()) << "still waiting for the FIFO's reader";
  EXPECT_TRUE(ending->exited);
  EXPECT_EQ(ending->exitCode, 143);
  // The notice, the stop and a summary of zeros, and nothing else: no records are reported as not
  // written, since the output was never opened.
  EXPECT_EQ(program.err(), waiting +
                               "plant-logger: terminated; stopping\n"
                               "Summary: 0 packets, 0 values, 0 bytes, mean interval n/a, "
                               "longest interval n/a\n");
}

}  // namespace
}  // namespace velquor::testing
