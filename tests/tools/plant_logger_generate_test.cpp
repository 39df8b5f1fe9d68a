// plant-logger generate: the start time it reads, the stream it writes held against the worker
// itself on the same clock, and the program as a user runs it (identical captures for one time,
// refusals, no half capture after a failure or Ctrl-C, a capture that both replays play).
#include "modes/generate.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boundary/library_state.h"
#include "config/controller.h"
#include "emulation/hooks.h"
#include "emulation/worker.h"
#include "host/utc_time.h"
#include "program.h"
#include "support/boiler_plant.h"
#include "support/capture_stdout.h"
#include "support/temp_file.h"
#include "support/test_host.h"
#include "support/waiting.h"
#include "velquor/capture.h"
#include "velquor/host_session.h"
#include "velquor/packet_decoder.h"
#include "velquor/plant_description.h"

namespace velquor::testing {
namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// An upper bound for the waits below, not a pause: a wait returns once its condition holds, so the
// full 20 seconds pass only when something hangs.
constexpr milliseconds kDeadline{20000};
constexpr std::int64_t kSecond = 1'000'000'000;
// The largest signed 64-bit value. As nanoseconds since 1970 it is second 9223372036 plus
// 854775807 ns, which is 2262-04-11T23:47:16.854775807Z.
constexpr std::int64_t kLastTime = 9'223'372'036'854'775'807;

// --- TIME ---

TEST(GenerateStartTimeTest, ReadsSecondsSince1970AndUtcTimes) {
  const struct {
    const char* text;
    std::int64_t time;
  } cases[] = {
      {"0", 0},
      {"1734000000", 1734000000 * kSecond},
      {"1734000000.5", 1734000000 * kSecond + 500'000'000},
      {"1734000000.123456789", 1734000000 * kSecond + 123'456'789},
      {"1734000000.1234567899", 1734000000 * kSecond + 123'456'789},
      {"0001734000000.000000001", 1734000000 * kSecond + 1},
      {"9223372036.854775807", kLastTime},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-12-12T10:40:00Z", 1734000000 * kSecond},
      {"2024-12-12T10:40:00.25Z", 1734000000 * kSecond + 250'000'000},
      {"2024-12-12t10:40:00.25z", 1734000000 * kSecond + 250'000'000},
      {"2024-12-12T10:40:00.123456789+00:00", 1734000000 * kSecond + 123'456'789},
      {"2024-02-29T00:00:00Z", 1709164800 * kSecond},
      {"2262-04-11T23:47:16.854775807Z", kLastTime},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    const Result<std::int64_t> time = parseUtcTime(row.text);
    ASSERT_TRUE(time.ok()) << time.getFailure().text;
    EXPECT_EQ(time.getValue(), row.time);
  }
}

TEST(GenerateStartTimeTest, NamesWhyATextIsNoStartTime) {
  const std::string notATime =
      "not a time: give seconds since 1970 (as date +%s.%N prints them) or a UTC time such as "
      "2024-12-12T10:40:00.5Z";
  // One reason for every time out of range, whatever its form.
  const std::string outOfRange =
      "out of range: a capture holds the times from 1970-01-01T00:00:00Z to "
      "2262-04-11T23:47:16.854775807Z";
  const struct {
    const char* text;
    std::string why;
  } cases[] = {
      {"", notATime},
      {"now", notATime},
      {"-", notATime},
      {"-now", notATime},
      {"+5", notATime},
      {" 5", notATime},
      {"1e9", notATime},
      {"0x10", notATime},
      {"1734000000.", notATime},
      {".5", notATime},
      {"1734000000,5", notATime},
      {"2024-12-12T10:40:00.Z", notATime},
      {"2024-12-12 10:40:00Z", notATime},
      {"2024-12-12T10:40:00Zulu", notATime},
      {"2024-13-01T00:00:00Z", "there is no such date"},
      {"2023-02-29T00:00:00Z", "there is no such date"},
      {"2024-12-00T00:00:00Z", "there is no such date"},
      {"2024-12-12T24:00:00Z", "there is no such time of day"},
      {"2024-12-12T10:60:00Z", "there is no such time of day"},
      {"2024-12-31T23:59:60Z",
       "23:59:60 is a leap second, which times since 1970 do not count: give 23:59:59 or the "
       "next day's 00:00:00"},
      {"2024-12-31T23:58:60Z", "there is no such time of day"},
      {"2024-12-12T10:40:00", "it gives no time zone: write the time in UTC, ending in Z"},
      {"2024-12-12T10:40:00.5", "it gives no time zone: write the time in UTC, ending in Z"},
      {"2024-12-12T11:40:00+01:00", "it is not in UTC: write the time in UTC, ending in Z"},
      {"1969-12-31T23:59:59Z", outOfRange},
      {"0000-01-01T00:00:00Z", outOfRange},
      {"-1", outOfRange},
      {"-0.5", outOfRange},
      {"-2024-12-12T10:40:00Z", outOfRange},
      {"9223372036.854775808", outOfRange},
      {"9223372037", outOfRange},
      {"99999999999999999999999", outOfRange},
      {"2262-04-11T23:47:17Z", outOfRange},
      {"9999-12-31T23:59:59Z", outOfRange},
      {"10000-01-01T00:00:00Z", outOfRange},
      {"123456-01-01T00:00:00.5Z", outOfRange},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    const Result<std::int64_t> time = parseUtcTime(row.text);
    ASSERT_FALSE(time.ok());
    EXPECT_EQ(time.getFailure().text, row.why);
  }
}

// --- the stream, against the worker ---

// The worker on a clock of the test's: the hooks read and advance one time, in nanoseconds, so
// the worker's waits take no time and its readings of the calendar follow its own waits.
std::atomic<std::int64_t> hookedTime{0};
// Division drops the fraction, so a time of 1734000000.999999999 still reads as second 1734000000
// until a wait moves it on.
std::int64_t hookedSeconds() { return hookedTime.load() / kSecond; }
// Stands in for a sleep by moving the clock and returning at once. The factor is widened to 64
// bits before the multiplication, because a wait of 3000 ms is 3,000,000,000 ns, more than 32
// signed bits hold.
void hookedSleep(std::int32_t milliseconds) {
  hookedTime.fetch_add(std::int64_t{milliseconds} * 1'000'000);
}

// Starts from the default hooks, so those not replaced here keep their normal behaviour. The two
// clock functions take no context, which is why the time they share lives outside them.
Hooks hookedClock() {
  Hooks replacement = defaultHooks();
  replacement.calendarSeconds = &hookedSeconds;
  replacement.sleepMilliseconds = &hookedSleep;
  replacement.pausePollInterval = milliseconds(20);
  return replacement;
}

// One packet with its time in nanoseconds since 1970. The worker's stream and the one read back
// from a capture both take this form, so they can be compared element by element.
struct Received {
  std::int64_t time;
  Bytes bytes;
};

// The first count packets that the worker, started at start on the hooked clock, hands to a host
// that acknowledges at once, with the clock's time as each arrives.
std::vector<Received> workerStream(const std::string& config, std::int64_t start,
                                   std::size_t count) {
  // Declared first and so destroyed last, after the hooks, the controller and the host have gone.
  const LockedCapture quiet;
  const ScopedHooks clock(hookedClock());
  // The clock is shared by the whole file and still holds the time where the previous run ended,
  // so it must be set before the worker starts and takes its first reading.
  hookedTime.store(start);
  Controller controller(config, 0);
  // EXPECT is used throughout this function because the ASSERT macros return without a value,
  // which does not compile in a function that returns one.
  EXPECT_TRUE(controller.prepare()) << controller.getErrorStream().str();
  // It stands outside the inner block so that it outlives the host, whose callback appends to it.
  // There is no lock: this thread may read it only after the waits below.
  std::vector<std::int64_t> times;  // the consumer's, until the worker has ended
  {
    // The index counts from 0, so for 60 packets the state is set to 's' at index 59, while the
    // last wanted packet is being handled.
    TestHost host({.onPacket = [&](std::size_t index, ControlData& control) {
      // The worker waits for the acknowledgement, so the clock stands still here.
      times.push_back(hookedTime.load());
      if (index + 1 == count) control.state.store('s');
    }});
    // The worker runs detached, so there is no thread to join. It holds the address of the host's
    // block and uses the controller's plant, and both must stay alive until it has ended.
    startDetachedWorker(Worker(&host.block(), controller.getPlant()));
    host.startConsuming();
    EXPECT_TRUE(host.waitForPromise(kDeadline));
    EXPECT_TRUE(host.stopAndWait());
    // The promise alone does not show that the detached thread is finished. Leaving this block
    // destroys the host, and leaving the function restores the hooks, so the count of live workers
    // has to reach 0 first.
    EXPECT_TRUE(waitUntil([] { return libraryState().liveWorkers.load() == 0; }, kDeadline));
    std::vector<Received> stream;
    const std::vector<Bytes> packets = host.packets();
    // Cut off at count, and also at what really arrived: a run that ended early yields a short
    // stream, which the caller's size check reports.
    for (std::size_t i = 0; i < count && i < packets.size(); ++i) {
      stream.push_back({times[i], packets[i]});
    }
    return stream;
  }
}

// Reads until the reader has no further packet. The same packet object is filled again on each
// turn, so its bytes are copied into the stream.
std::vector<Received> readCapture(const std::string& path) {
  CaptureReader reader(path);
  std::vector<Received> stream;
  CapturedPacket packet;
  while (reader.next(packet)) stream.push_back({packet.receivedAt, packet.bytes});
  return stream;
}

// writePackets over plant 1 of config into a capture, read back.
std::vector<Received> generatedStream(const std::string& config, std::int64_t start,
                                      std::uint64_t count) {
  const CaptureStdout quiet;
  Controller controller(config, 0);
  EXPECT_TRUE(controller.prepare()) << controller.getErrorStream().str();
  // Only the path is wanted: the file starts empty and the writer below fills it.
  const TempFile capture("");
  {
    // The inner block ends the writer's life before the capture is read back, and close comes
    // before that, so the reader sees a completed file.
    CaptureWriter writer(capture.path(), 1, loadPlantDescription(config, 1));
    // The stop flag that writePackets watches. It stays 0, so the run ends by its count alone.
    const std::atomic<int> noStop{0};
    const logger::GeneratedPackets written =
        logger::writePackets(*controller.getPlant(), start, count, writer, noStop);
    EXPECT_EQ(written.packets, count);
    writer.close();
  }
  return readCapture(capture.path());
}

// The worker's stream is the reference and comes through threads, a host and acknowledgements; the
// generated one comes from a plain call. Equal times and equal bytes at every index mean that both
// make their random draws, retries and clock readings in the same order. One extra draw in either
// would shift what follows it.
TEST(GenerateStreamTest, IsWhatTheWorkerHandsOverOnTheSameClock) {
  // The boiler selects nothing in 5 of 8 random builds, so its stream is mostly retries; the
  // example's plant has real values. A start just before a second's end puts the first build in
  // the next second.
  const TempFile boiler(configurationOf({kBoilerDescription}));
  const struct {
    const char* plant;
    std::string config;
    std::int64_t start;
  } cases[] = {
      {"boiler", boiler.path(), 1734000000 * kSecond + 999'999'999},
      {"boiler", boiler.path(), 1734000000 * kSecond},
      {"example", VELQUOR_EXAMPLE_CONFIG, 1734000000 * kSecond + 250'000'000},
      {"example", VELQUOR_EXAMPLE_CONFIG, 1734000000 * kSecond + 999'000'000},
  };
  // Waits run from 0 to 3000 ms, about 1.5 s on average, so 60 packets cover roughly 90 seconds or
  // more of virtual time and cross many second boundaries, without any real waiting.
  constexpr std::size_t kPackets = 60;
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.plant) + " from " + std::to_string(row.start));
    const std::vector<Received> expected = workerStream(row.config, row.start, kPackets);
    const std::vector<Received> generated = generatedStream(row.config, row.start, kPackets);
    // Both sizes are asserted first because the loop indexes both streams up to kPackets.
    ASSERT_EQ(expected.size(), kPackets);
    ASSERT_EQ(generated.size(), kPackets);
    for (std::size_t i = 0; i < kPackets; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(generated[i].time, expected[i].time);
      EXPECT_EQ(generated[i].bytes, expected[i].bytes);
    }
  }
}

TEST(GenerateStreamTest, WaitsAreDrawnByAnEngineSeededWithTheStartsWholeSecond) {
  // The first four builds are full and never retried, so the first four packets come after the
  // first four draws of the worker's engine, and they all carry every point of the example's 21.
  constexpr std::int64_t kStartSecond = 1734000000;
  // The 600 ms separate two rules: the engine's seed ignores the fraction, while the packets'
  // times keep it.
  const std::int64_t start = kStartSecond * kSecond + 600'000'000;
  const std::vector<Received> generated = generatedStream(VELQUOR_EXAMPLE_CONFIG, start, 4);
  ASSERT_EQ(generated.size(), 4u);
  // A second copy of the worker's generator, which has to match it in engine, seed and range. The
  // standard fixes the numbers of mt19937 but not how uniform_int_distribution maps them, so the
  // expected waits hold only when both sides are built with the same standard library.
  std::mt19937 RandomEngine(static_cast<std::uint32_t>(kStartSecond));
  std::uniform_int_distribution<std::int32_t> Timeout(0, 3000);
  const PacketDecoder decoder(loadPlantDescription(VELQUOR_EXAMPLE_CONFIG, 1));
  // Waits add up from the start, fraction included: draws of 1200 and 300 would put the first two
  // packets 1.2 s and 1.5 s after it.
  std::int64_t time = start;
  for (const Received& packet : generated) {
    time += std::int64_t{Timeout(RandomEngine)} * 1'000'000;
    EXPECT_EQ(packet.time, time);
    // The points are spread over several channels of a packet, so they are summed before the
    // comparison with 21.
    std::size_t points = 0;
    for (const DecodedChannel& channel : decoder.decode(packet.bytes).channels) {
      points += channel.points.size();
    }
    EXPECT_EQ(points, 21u);
  }
}

// --- the program ---

std::vector<std::string> generate(std::vector<std::string> arguments) {
  // The list is taken by value, so putting the program and its subcommand in front leaves the
  // caller's list unchanged.
  arguments.insert(arguments.begin(), {VELQUOR_PLANT_LOGGER, "generate"});
  return arguments;
}

struct Finished {
  Ending ending;
  std::string out;
  std::string err;
};

// If the deadline passes, a failure is recorded and a default Ending is returned, so a caller
// still gets the output so far and should check exited before it relies on the exit code.
Finished runToEnd(const std::vector<std::string>& arguments) {
  Program program(arguments);
  const std::optional<Ending> ending = program.wait(kDeadline);
  EXPECT_TRUE(ending.has_value()) << "still running: " << program.err();
  return {ending.value_or(Ending{}), program.out(), program.err()};
}

TEST(PlantLoggerGenerateTest, OneStartTimeGivesOneCaptureThatReplays) {
  const TempFolder folder;
  const auto write = [&](const std::string& name, const std::string& start) {
    const Finished run = runToEnd(generate({VELQUOR_EXAMPLE_CONFIG, "--count", "50", "--start",
                                            start, "--record", folder.path(name), "--quiet"}));
    EXPECT_TRUE(run.ending.exited && run.ending.exitCode == 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("plant-logger: 50 packets, ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(", written to " + folder.path(name) + "\n"), std::string::npos);
    return contentsOf(folder.path(name));
  };
  const std::string first = write("a.vqc", "1734000000.25");
  EXPECT_EQ(write("b.vqc", "1734000000.25"), first);
  EXPECT_EQ(write("c.vqc", "2024-12-12T10:40:00.250Z"), first);
  EXPECT_NE(write("d.vqc", "1734000001.25"), first);
  // The fraction alone moves builds across seconds.
  EXPECT_NE(write("e.vqc", "1734000000.99"), first);
  EXPECT_EQ(folder.names(),
            (std::vector<std::string>{"a.vqc", "b.vqc", "c.vqc", "d.vqc", "e.vqc"}));

  // Standard output takes the same bytes, away from the module's lines, and a replay reads them
  // from a pipe.
  const Finished toStandardOutput = runToEnd(generate(
      {VELQUOR_EXAMPLE_CONFIG, "--count", "50", "--start", "1734000000.25", "--record", "-"}));
  EXPECT_TRUE(toStandardOutput.ending.exited && toStandardOutput.ending.exitCode == 0)
      << toStandardOutput.err;
  EXPECT_EQ(toStandardOutput.out, first);
  EXPECT_NE(toStandardOutput.err.find("Json OK\n"), std::string::npos) << toStandardOutput.err;
  EXPECT_NE(toStandardOutput.err.find(", written to standard output\n"), std::string::npos);
  const Finished piped = runToEnd(
      {"/bin/sh", "-c",
       std::string("'") + VELQUOR_PLANT_LOGGER + "' generate --count 50 --start 1734000000.25 " +
           "--record - --quiet | '" + VELQUOR_PLANT_LOGGER + "' replay - --format hex"});
  const Finished replay =
      runToEnd({VELQUOR_PLANT_LOGGER, "replay", folder.path("a.vqc"), "--format", "hex"});
  EXPECT_TRUE(piped.ending.exited && piped.ending.exitCode == 0) << piped.err;
  EXPECT_EQ(piped.out, replay.out);
  ASSERT_TRUE(replay.ending.exited && replay.ending.exitCode == 0) << replay.err;
  EXPECT_EQ(std::count(replay.out.begin(), replay.out.end(), '\n'), 50);
  EXPECT_EQ(replay.out.rfind("2024-12-12T10:40:0", 0), 0u) << replay.out.substr(0, 80);
}

TEST(PlantLoggerGenerateTest, RefusesABadCommandLineAndWritesNothing) {
  const TempFolder folder;
  const std::string capture = folder.path("c.vqc");
  const std::string config = folder.path("plants.json");
  std::ofstream(config) << contentsOf(VELQUOR_EXAMPLE_CONFIG);
  const std::vector<std::string> good = {"--count", "5", "--start", "1734000000"};
  const auto with = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), config);
    return generate(arguments);
  };
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } cases[] = {
      {"no count", with({"--start", "1734000000", "--record", capture}), 2,
       "plant-logger: generate needs --count K, the packets to write\nTry 'plant-logger "
       "--help'.\n"},
      {"a count of 0", with({"--count", "0", "--start", "1734000000", "--record", capture}), 2,
       "plant-logger: --count 0: must be a whole number of 1 or more\nTry 'plant-logger "
       "--help'.\n"},
      {"a negative count", with({"--count=-3", "--start", "1734000000", "--record", capture}), 2,
       "plant-logger: --count -3: must be a whole number of 1 or more\nTry 'plant-logger "
       "--help'.\n"},
      {"no start", with({"--count", "5", "--record", capture}), 2,
       "plant-logger: generate needs --start TIME, the time the emulator starts at: seconds "
       "since 1970 or a UTC time\nTry 'plant-logger --help'.\n"},
      {"a date that does not exist",
       with({"--count", "5", "--start", "2024-02-30T00:00:00Z", "--record", capture}), 2,
       "plant-logger: --start 2024-02-30T00:00:00Z: there is no such date\nTry 'plant-logger "
       "--help'.\n"},
      {"a local time",
       with({"--count", "5", "--start", "2024-12-12T10:40:00", "--record", capture}), 2,
       "plant-logger: --start 2024-12-12T10:40:00: it gives no time zone: write the time in "
       "UTC, ending in Z\nTry 'plant-logger --help'.\n"},
      {"no record", with(good), 2,
       "plant-logger: generate needs --record CAPTURE, the capture file to write\nTry "
       "'plant-logger --help'.\n"},
      {"plant 11",
       with({"--plant", "11", "--count", "5", "--start", "1734000000", "--record", capture}), 2,
       "plant-logger: --plant 11: a plant number is 1 to 10\nTry 'plant-logger --help'.\n"},
      {"the configuration as the capture",
       with({"--count", "5", "--start", "1734000000", "--record", config}), 2,
       "plant-logger: refusing to write records to " + config + ": it is the configuration file " +
           config + "\n"},
      {"a plant the file does not have",
       with({"--plant", "4", "--count", "5", "--start", "1734000000", "--record", capture,
             "--quiet"}),
       1,
       "Command line error: the plant number is illegal\nplant-logger: there is no plant 4 in " +
           config + ": the file declares 3 plants\n"},
      {"a folder as the capture",
       with({"--count", "5", "--start", "1734000000", "--record", folder.path(""), "--quiet"}), 1,
       "plant-logger: cannot write the capture to " + folder.path("") + ": Is a directory\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    const Finished run = runToEnd(row.arguments);
    EXPECT_TRUE(run.ending.exited);
    EXPECT_EQ(run.ending.exitCode, row.status);
    EXPECT_EQ(run.err, row.err);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"plants.json"});
  }
  EXPECT_EQ(contentsOf(config), contentsOf(VELQUOR_EXAMPLE_CONFIG));
}

TEST(PlantLoggerGenerateTest, AFailureOrASignalLeavesTheCaptureAsItWas) {
  const TempFolder folder;
  const std::string capture = folder.path("c.vqc");
  const std::string before = "a capture of an earlier run";

  // Six seconds before the last time a capture holds, the virtual clock runs out after a few
  // packets.
  std::ofstream(capture) << before;
  const Finished failed = runToEnd(
      generate({"--count", "1000", "--start", "9223372030", "--record", capture, "--quiet"}));
  EXPECT_TRUE(failed.ending.exited);
  EXPECT_EQ(failed.ending.exitCode, 1);
  EXPECT_EQ(failed.err,
            "plant-logger: the virtual clock would pass 2262-04-11T23:47:16.854775807Z, the last "
            "time it holds\n");
  EXPECT_EQ(contentsOf(capture), before);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"c.vqc"});

  // A file-size limit of 8 blocks (of 512 or 1024 bytes) fails the write as a full disk would;
  // SIGXFSZ, as the shell leaves it, does not end the process.
  std::vector<std::string> limited =
      generate({"--count", "100000", "--start", "1734000000", "--record", capture, "--quiet"});
  limited.insert(limited.begin(), {"/bin/sh", "-c", "ulimit -f 8; exec \"$0\" \"$@\""});
  const Finished tooLarge = runToEnd(limited);
  EXPECT_TRUE(tooLarge.ending.exited);
  EXPECT_EQ(tooLarge.ending.exitCode, 1);
  EXPECT_TRUE(std::regex_match(
      tooLarge.err,
      std::regex("plant-logger: " + capture + ": cannot write at byte \\d+: File too large\n")))
      << tooLarge.err;
  EXPECT_EQ(contentsOf(capture), before);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"c.vqc"});

  // Far more packets than the test waits for; the signal comes while the temporary file grows.
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    Program program(generate(
        {"--count", "1000000000", "--start", "1734000000", "--record", capture, "--quiet"}));
    ASSERT_TRUE(waitUntil([&] { return folder.names().size() == 2; }, kDeadline));
    std::this_thread::sleep_for(milliseconds(100));
    program.signal(signalNumber);
    const std::optional<Ending> ending = program.wait(kDeadline);
    ASSERT_TRUE(ending.has_value());
    EXPECT_TRUE(ending->exited);
    EXPECT_EQ(ending->exitCode, 128 + signalNumber);
    const std::string err = program.err();
    const std::string said = signalNumber == SIGINT ? "interrupted" : "terminated";
    EXPECT_EQ(err.rfind("plant-logger: " + said + " after ", 0), 0u) << err;
    EXPECT_NE(err.find("; no capture written to " + capture + "\n"), std::string::npos) << err;
    EXPECT_EQ(contentsOf(capture), before);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"c.vqc"});
  }
}

// A shell starts a background job with SIGINT ignored; generate keeps it so, as a live run does,
// and SIGTERM still stops it.
TEST(PlantLoggerGenerateTest, AnInheritedIgnoredInterruptStaysIgnored) {
  const TempFolder folder;
  const std::string capture = folder.path("c.vqc");
  std::vector<std::string> arguments =
      generate({"--count", "1000000000", "--start", "1734000000", "--record", capture, "--quiet"});
  arguments.insert(arguments.begin(), {"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\""});
  Program program(arguments);
  ASSERT_TRUE(waitUntil([&] { return folder.names().size() == 1; }, kDeadline));
  program.signal(SIGINT);
  // A stop is seen within a few thousand packets; a second later the run still goes on.
  ASSERT_FALSE(program.wait(milliseconds(1000)).has_value()) << program.err();
  program.signal(SIGTERM);
  const std::optional<Ending> ending = program.wait(kDeadline);
  ASSERT_TRUE(ending.has_value());
  EXPECT_TRUE(ending->exited);
  EXPECT_EQ(ending->exitCode, 143);
  EXPECT_EQ(program.err().rfind("plant-logger: terminated after ", 0), 0u) << program.err();
  EXPECT_EQ(folder.names(), std::vector<std::string>{});
}

TEST(PlantLoggerGenerateTest, WritesThroughALinkAndKeepsIt) {
  // A link to a file that does not exist yet, as a write through it would create it.
  const TempFolder folder;
  // The target is relative, so it is resolved against the link's own folder and not the directory
  // the test runs in.
  ASSERT_EQ(::symlink("target.vqc", folder.path("link.vqc").c_str()), 0);
  const std::vector<std::string> arguments = {"--count",    "1",       "--start",
                                              "1734000000", "--quiet", "--record"};
  const auto into = [&](const std::string& name) {
    std::vector<std::string> with = arguments;
    with.push_back(folder.path(name));
    const Finished run = runToEnd(generate(with));
    EXPECT_TRUE(run.ending.exited && run.ending.exitCode == 0) << run.err;
    EXPECT_NE(run.err.find("plant-logger: 1 packet, "), std::string::npos) << run.err;
  };
  // Both runs differ only in the path, so the direct capture serves as the reference for what
  // should arrive behind the link.
  into("link.vqc");
  into("direct.vqc");
  char linked[64] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back supply it. On a regular
  // file it returns -1, so this fails if the program replaced the link by the capture.
  ASSERT_GT(::readlink(folder.path("link.vqc").c_str(), linked, sizeof linked - 1), 0);
  EXPECT_STREQ(linked, "target.vqc");
  EXPECT_EQ(contentsOf(folder.path("target.vqc")), contentsOf(folder.path("direct.vqc")));
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"direct.vqc", "link.vqc", "target.vqc"}));
}

TEST(PlantLoggerGenerateTest, PlaysInTheReplayModule) {
  // The replay module keeps the recorded gaps, which are the worker's second and third waits: a
  // start second whose engine draws both short keeps the test short.
  std::int64_t second = 1734000000;
  // The first draw is thrown away because that wait comes before the first packet and is no gap
  // between packets. About 1 pair in 200 adds up to less than 300 ms, so the search ends after a
  // few hundred seconds tried, at little cost.
  for (;; ++second) {
    std::mt19937 RandomEngine(static_cast<std::uint32_t>(second));
    std::uniform_int_distribution<std::int32_t> Timeout(0, 3000);
    Timeout(RandomEngine);
    if (Timeout(RandomEngine) + Timeout(RandomEngine) < 300) break;
  }
  const TempFolder folder;
  const std::string capture = folder.path("c.vqc");
  const Finished run = runToEnd(generate(
      {"--count", "3", "--start", std::to_string(second), "--record", capture, "--quiet"}));
  ASSERT_TRUE(run.ending.exited && run.ending.exitCode == 0) << run.err;
  const std::vector<Received> recorded = readCapture(capture);
  ASSERT_EQ(recorded.size(), 3u);

  // The mutex, the condition and the packets are declared before the session, so they outlive it;
  // its callback refers to them.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Bytes> packets;
  // The module's lines stay on standard output: its worker prints its last one after the
  // promise, when nothing here waits for it any more.
  HostSession session(VELQUOR_REPLAY_MODULE_PATH);
  session.prepare(capture, 1);
  session.start([&](const HostSession::Packet& packet) {
    const std::lock_guard<std::mutex> lock(mutex);
    packets.push_back(packet.bytes);
    arrived.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers packets that arrived before this wait and wake-ups without cause.
    // EXPECT lets the test go on to stop the session even when the deadline passes.
    EXPECT_TRUE(arrived.wait_for(lock, kDeadline, [&] { return packets.size() >= 3; }));
  }
  session.stop();
  EXPECT_TRUE(session.waitForEnd(kDeadline));
  const std::lock_guard<std::mutex> lock(mutex);
  // An exact count, where the wait above accepted three or more: after the end, the module must
  // have handed over nothing beyond the recording.
  ASSERT_EQ(packets.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(packets[i], recorded[i].bytes) << i;
}

}  // namespace
}  // namespace velquor::testing
