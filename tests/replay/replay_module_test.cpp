// The replay module loaded with dlopen, as a logger loads the emulator, over capture files written
// here: the host receives the recorded bytes in order with the recorded gaps, pause and stop work
// as with the emulator, also within a gap of any length, and the preparation refuses what it
// cannot replay in the emulator's style.
// The module's pause polls every 1000 ms, so these tests carry the label slow.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "support/loaded_module.h"
#include "support/scoped_environment.h"
#include "support/temp_file.h"
#include "support/test_host.h"
#include "support/waiting.h"
#include "support/wake_up_lateness.h"
#include "velquor/capture.h"

namespace velquor {
namespace {

using testing::kHangGuard;
using testing::LoadedModule;
using testing::LockedCapture;
using testing::ScopedEnvironment;
using testing::TempFile;
using testing::TestHost;
using testing::threadCount;
using testing::thrownBy;
using testing::waitUntil;
using testing::WakeUpLateness;
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

PlantDescription onePointPlant() {
  PlantDescription plant("Replayed");
  plant.addChannel("Boiler");
  plant.addPoint("L1", "Level", 0.0, 100.0);
  return plant;
}

// Four packets of plant 2, recorded 0, 300, 100 and 400 ms after the first.
const std::vector<Bytes> kPackets = {
    {0x13, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'B', 'o', 'i', 'l', 'e', 'r', 0},
    {0x05, 0, 0, 0, 0xAA},
    {0x06, 0, 0, 0, 0xBB, 0xCC},
    {0x07, 0, 0, 0, 0x00, 0xDD, 0x00},
};
const std::int64_t kStart = 1734000000000000000;
const std::vector<std::int64_t> kOffsets = {0, 300'000'000, 400'000'000, 800'000'000};

// A capture file of kPackets, cut after its first cutAfter bytes unless that is 0.
class RecordedCapture {
 public:
  explicit RecordedCapture(std::size_t cutAfter = 0) {
    {
      CaptureWriter writer(file.path(), 2, onePointPlant());
      for (std::size_t i = 0; i < kPackets.size(); ++i) {
        writer.write(kStart + kOffsets[i], kPackets[i].data(), kPackets[i].size());
      }
    }
    if (cutAfter != 0) ::truncate(file.path().c_str(), static_cast<off_t>(cutAfter));
  }
  const std::string& path() const { return file.path(); }

 private:
  TempFile file{""};
};

// A capture of the first times.size() packets of kPackets, received at those times.
class TimedCapture {
 public:
  explicit TimedCapture(const std::vector<std::int64_t>& times) {
    CaptureWriter writer(file.path(), 2, onePointPlant());
    for (std::size_t i = 0; i < times.size(); ++i) {
      writer.write(times[i], kPackets[i].data(), kPackets[i].size());
    }
  }
  const std::string& path() const { return file.path(); }

 private:
  TempFile file{""};
};

// When each packet reached the host, by index; filled on the consumer thread.
class ArrivalTimes {
 public:
  void note(std::size_t index) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (times.size() <= index) times.resize(index + 1);
    times[index] = std::chrono::steady_clock::now();
  }
  std::vector<std::chrono::steady_clock::time_point> all() {
    const std::lock_guard<std::mutex> lock(mutex);
    return times;
  }

 private:
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> times;
};

// The module loaded, standard output collected, and at most one host playing the logger. The
// worker prints "Emulator ended" after it has set the promise, so the collection of standard
// output ends only once the worker's thread has gone.
class ReplayModuleTest : public ::testing::Test {
 protected:
  ~ReplayModuleTest() override {
    host.reset();
    EXPECT_TRUE(workerGone());
    // Takes the collection's lock once more, after the worker's last line, so that its writes
    // are ordered before the collection is destroyed (a detached thread is never joined).
    (void)out.completeLines();
  }

  TestHost& start(TestHost::Options options = {}) {
    host.emplace(std::move(options));
    module.run(&host->block());
    host->startConsuming();
    return *host;
  }

  // True once no thread of the module is left (after the end of the run).
  bool workerGone() const {
    return waitUntil([&] { return threadCount() <= threadsBefore; }, kHangGuard);
  }

  const int threadsBefore = threadCount();
  LoadedModule module{VELQUOR_REPLAY_MODULE_PATH};
  const LockedCapture out;
  std::optional<TestHost> host;
};

TEST_F(ReplayModuleTest, PlaysTheRecordedBytesInOrderWithTheRecordedGaps) {
  WakeUpLateness lateness;
  const RecordedCapture capture;
  ASSERT_TRUE(module.loaded()) << module.error();
  module.set(capture.path(), 2);

  ArrivalTimes arrivals;
  TestHost& running =
      start({.onPacket = [&](std::size_t index, ControlData&) { arrivals.note(index); }});
  ASSERT_TRUE(running.waitForPackets(4, kHangGuard));
  EXPECT_EQ(running.packets(), kPackets);

  // onPacket runs just after a packet is recorded.
  ASSERT_TRUE(waitUntil([&] { return arrivals.all().size() == 4; }, kHangGuard));
  const auto times = arrivals.all();
  for (std::size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto gap = std::chrono::duration_cast<milliseconds>(times[i] - times[i - 1]);
    const milliseconds recorded((kOffsets[i] - kOffsets[i - 1]) / 1'000'000);
    // A consumer that woke late for the packet before shortens the gap it sees.
    EXPECT_GE(gap, recorded - milliseconds(5) - lateness.margin(1));
    EXPECT_LT(gap, recorded + milliseconds(150) + lateness.margin(2));
  }

  // After the last packet nothing more comes and the worker waits for the stop.
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_EQ(running.packetCount(), 4u);
  EXPECT_FALSE(running.waitForPromise(milliseconds(0)));
  const auto stoppedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(running.stopAndWait());
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, milliseconds(1500) + lateness.margin(3));
  EXPECT_EQ(running.future().get(), 1);
  lateness.stop();  // its thread is none of the module's
  ASSERT_TRUE(workerGone());
  EXPECT_EQ(out.texts(), (std::vector<std::string>{
                             "SetVelquorPlantEmulator started",
                             "Replaying " + capture.path() + ": plant 2, 4 packets",
                             "DLL starts to run",
                             "Emulator ended",
                         }));
}

TEST_F(ReplayModuleTest, APauseHoldsThePacketsBackAndResumeGoesOn) {
  const RecordedCapture capture;
  ASSERT_TRUE(module.loaded()) << module.error();
  module.set(capture.path(), 2);

  TestHost& running = start({.onPacket = [](std::size_t index, ControlData& control) {
    if (index == 0) control.state.store('b');
  }});
  ASSERT_TRUE(running.waitForPackets(1, kHangGuard));
  std::this_thread::sleep_for(milliseconds(1200));  // four times the next recorded gap
  EXPECT_EQ(running.packetCount(), 1u);
  running.block().state.store('r');
  ASSERT_TRUE(running.waitForPackets(4, kHangGuard));
  EXPECT_EQ(running.packets(), kPackets);
}

TEST_F(ReplayModuleTest, AStopDuringThePlayEndsIt) {
  const RecordedCapture capture;
  ASSERT_TRUE(module.loaded()) << module.error();
  module.set(capture.path(), 2);

  TestHost& running = start({.onPacket = [](std::size_t index, ControlData& control) {
    if (index == 1) control.state.store('s');
  }});
  ASSERT_TRUE(running.waitForPromise(kHangGuard));
  EXPECT_EQ(running.future().get(), 1);
  EXPECT_EQ(running.packets(), (std::vector<Bytes>{kPackets[0], kPackets[1]}));
}

TEST_F(ReplayModuleTest, ACutCaptureReplaysItsWholePacketsAndSaysWhereItWasCut) {
  // The header of onePointPlant() is 81 bytes, the records 31, 17, 18 and 19: cut in the fourth.
  const RecordedCapture capture(81 + 31 + 17 + 18 + 5);
  ASSERT_TRUE(module.loaded()) << module.error();
  module.set(capture.path(), 2);
  EXPECT_EQ(out.texts(),
            (std::vector<std::string>{
                "SetVelquorPlantEmulator started",
                "Replaying " + capture.path() + ": plant 2, 3 packets",
                capture.path() + ": cut off at byte 152 inside packet record 4 (starting at byte "
                                 "147): 5 of its 12 header bytes present; the whole packets "
                                 "before it are replayed",
            }));

  TestHost& running = start();
  ASSERT_TRUE(running.waitForPackets(3, kHangGuard));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(running.packets(), (std::vector<Bytes>{kPackets[0], kPackets[1], kPackets[2]}));
}

TEST_F(ReplayModuleTest, RefusesWhatItCannotReplayInTheEmulatorsWords) {
  const RecordedCapture capture;
  const TempFile configuration(R"({"Plants": {"Number of plants": 1, "Descriptions": []}})");
  ASSERT_TRUE(module.loaded()) << module.error();

  struct Case {
    std::string file;
    std::int32_t plant;
    std::string message;
  };
  const Case cases[] = {
      {capture.path(), 3, "Error: " + capture.path() + " was recorded from plant 2, not plant 3\n"},
      {capture.path(), 11, "Error: the plant number 11 is illegal\n"},
      {configuration.path(), 1,
       "Error: " + configuration.path() +
           ": not a capture file: it does not begin with the capture signature\n"},
      {"/nonexistent/run.vqc", 1,
       "Error: /nonexistent/run.vqc: cannot open: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(thrownBy([&] { module.set(c.file, c.plant); }), c.message);
  }
  // Nothing of the capture reader compiled in is exported beside the two entry points.
  EXPECT_EQ(
      module.find(
          "_ZN7velquor13CaptureReaderC1ERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
      nullptr);
  // The last preparation failed, so nothing runs, as with the emulator.
  TestHost idle;
  EXPECT_EQ(thrownBy([&] { module.run(&idle.block()); }), "Emulator not prepared");
  module.set(capture.path(), 2);
  EXPECT_EQ(thrownBy([&] { module.run(nullptr); }), "Control data structure is missing");
}

// Receive times are data: set back they are a gap of 0; far apart, even beyond what a duration
// holds, they are a gap that a stop still ends within a poll interval, with no further packet.
TEST_F(ReplayModuleTest, CheckedGapsAndAStopWithinAGapOfAnyLength) {
  ASSERT_TRUE(module.loaded()) << module.error();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    std::vector<std::int64_t> times;
    bool secondAtOnce;
  };
  const Case cases[] = {
      {"set back 10 s", {kStart, kStart - 10'000'000'000}, true},
      {"set back from the last time to the first", {kMax, kMin}, true},
      {"20 s apart", {kStart, kStart + 20'000'000'000}, false},
      {"2^62 ns apart, one flipped bit", {0, std::int64_t{1} << 62}, false},
      {"from the first time to the last", {kMin, kMax}, false},
  };
  const WakeUpLateness lateness;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TimedCapture capture(c.times);
    module.set(capture.path(), 2);
    TestHost& running = start();
    ASSERT_TRUE(running.waitForPackets(1, kHangGuard));
    EXPECT_EQ(
        running.waitForPackets(2, milliseconds(c.secondAtOnce ? 200 : 1300) + lateness.margin(2)),
        c.secondAtOnce);
    const auto stoppedAt = std::chrono::steady_clock::now();
    running.block().state.store('s');
    ASSERT_TRUE(running.waitForPromise(kHangGuard));
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt,
              milliseconds(1200) + lateness.margin(3));
    ASSERT_TRUE(running.stopAndWait());
    EXPECT_EQ(running.packetCount(), c.secondAtOnce ? 2u : 1u);
    host.reset();
  }
}

TEST_F(ReplayModuleTest, APauseWithinAGapHoldsItAndTheRestFollowsTheResume) {
  const WakeUpLateness lateness;
  const TimedCapture capture({kStart, kStart + 1'500'000'000});
  ASSERT_TRUE(module.loaded()) << module.error();
  module.set(capture.path(), 2);
  TestHost& running = start();
  ASSERT_TRUE(running.waitForPackets(1, kHangGuard));
  std::this_thread::sleep_for(milliseconds(500));
  running.block().state.store('b');
  // Twice the gap: without the pause the second packet would long have come.
  std::this_thread::sleep_for(milliseconds(3000));
  EXPECT_EQ(running.packetCount(), 1u);
  const auto resumedAt = std::chrono::steady_clock::now();
  running.block().state.store('r');
  ASSERT_TRUE(running.waitForPackets(2, kHangGuard));
  // About 1 s of the gap was left when the pause began; the pause ends within a poll.
  const auto rest = std::chrono::steady_clock::now() - resumedAt;
  EXPECT_GE(rest, milliseconds(800));
  EXPECT_LT(rest, milliseconds(2200) + lateness.margin(4));
  EXPECT_EQ(running.packets(), (std::vector<Bytes>{kPackets[0], kPackets[1]}));
}

TEST_F(ReplayModuleTest, RefusesAnythingButARegularFileAtOnce) {
  const TempFile fifo("");
  std::remove(fifo.path().c_str());
  ASSERT_EQ(::mkfifo(fifo.path().c_str(), 0600), 0);
  ASSERT_TRUE(module.loaded()) << module.error();
  struct Case {
    std::string file;
    std::string message;
  };
  // Opened, the FIFO would wait for a writer for good, and /dev/zero never ends.
  const Case cases[] = {
      {fifo.path(), "Error: " + fifo.path() + ": is not a regular file (a FIFO)\n"},
      {"/dev/zero", "Error: /dev/zero: is not a regular file (a character device)\n"},
      {"/", "Error: /: is not a regular file (a folder)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(thrownBy([&] { module.set(c.file, 2); }), c.message);
  }
}

// The capture is read as it plays: cut back after the preparation, the replay plays what is
// left and then ends, with one line that names the file and the reason.
TEST_F(ReplayModuleTest, AFileCutBackAfterThePreparationEndsTheReplayWithALineNamingIt) {
  const RecordedCapture capture;
  ASSERT_TRUE(module.loaded()) << module.error();
  module.set(capture.path(), 2);
  // The header of onePointPlant() is 81 bytes and the first record 31.
  ASSERT_EQ(::truncate(capture.path().c_str(), 81 + 31), 0);

  TestHost& running = start();
  ASSERT_TRUE(running.waitForPromise(kHangGuard));
  ASSERT_TRUE(running.stopAndWait());
  ASSERT_TRUE(workerGone());
  EXPECT_EQ(running.packets(), std::vector<Bytes>{kPackets[0]});
  EXPECT_EQ(out.texts(), (std::vector<std::string>{
                             "SetVelquorPlantEmulator started",
                             "Replaying " + capture.path() + ": plant 2, 4 packets",
                             "DLL starts to run",
                             "Emulator stopped after a failure: " + capture.path() +
                                 ": ends after 1 of the 4 packets it held when it was prepared",
                             "Emulator ended",
                         }));
}

TEST_F(ReplayModuleTest, OneWorkerAtATimeAndEachStartPlaysFromTheFirstPacket) {
  const RecordedCapture capture;
  ASSERT_TRUE(module.loaded()) << module.error();
  module.set(capture.path(), 2);
  TestHost& running = start();
  ASSERT_TRUE(running.waitForPackets(2, kHangGuard));
  const int threadsRunning = threadCount();

  // The running block, handed in from this thread without the mutex while the worker fills its
  // buffer, is refused before the buffer is read; so is a second block over the running capture.
  TestHost second;
  for (ControlData* block : {&running.block(), &second.block()}) {
    EXPECT_EQ(thrownBy([&] { module.run(block); }), "Emulator already running");
  }
  EXPECT_EQ(threadCount(), threadsRunning);
  ASSERT_TRUE(running.waitForPackets(4, kHangGuard));
  ASSERT_TRUE(running.stopAndWait());
  EXPECT_EQ(running.packets(), kPackets);

  // Once the first has ended, the same preparation plays again from the first packet.
  module.run(&second.block());
  second.startConsuming();
  ASSERT_TRUE(second.waitForPackets(4, kHangGuard));
  ASSERT_TRUE(second.stopAndWait());
  EXPECT_EQ(second.packets(), kPackets);
}

// VELQUOR_SPEED, read at the preparation, scales the recorded gaps (max: none at all) and changes
// nothing in the bytes.
TEST_F(ReplayModuleTest, VelquorSpeedScalesTheRecordedGaps) {
  const RecordedCapture capture;
  ASSERT_TRUE(module.loaded()) << module.error();
  struct Case {
    const char* speed;
    double factor;  // 0: max
  };
  const Case cases[] = {{"max", 0.0}, {"4", 4.0}, {"0.5", 0.5}};
  const WakeUpLateness lateness;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    {
      const ScopedEnvironment speed("VELQUOR_SPEED", c.speed);
      module.set(capture.path(), 2);
    }
    ArrivalTimes arrivals;
    TestHost& running =
        start({.onPacket = [&](std::size_t index, ControlData&) { arrivals.note(index); }});
    ASSERT_TRUE(running.waitForPackets(4, kHangGuard));
    ASSERT_TRUE(waitUntil([&] { return arrivals.all().size() == 4; }, kHangGuard));
    ASSERT_TRUE(running.stopAndWait());
    EXPECT_EQ(running.packets(), kPackets);
    const auto times = arrivals.all();
    for (std::size_t i = 1; i < 4; ++i) {
      SCOPED_TRACE(i);
      const auto gap = std::chrono::duration_cast<milliseconds>(times[i] - times[i - 1]);
      const double recordedMs = static_cast<double>(kOffsets[i] - kOffsets[i - 1]) / 1e6;
      const double scaledMs = c.factor == 0.0 ? 0.0 : recordedMs / c.factor;
      const double marginMs = static_cast<double>(lateness.margin(2).count());
      EXPECT_GE(static_cast<double>(gap.count()), scaledMs - 5.0 - marginMs / 2);
      // Well short of the recorded gap, but at 0.5, where it is well beyond it.
      EXPECT_LT(static_cast<double>(gap.count()),
                (c.factor == 0.0 ? 50.0 : scaledMs * 1.5 + 30.0) + marginMs);
    }
    host.reset();
  }
}

TEST_F(ReplayModuleTest, RefusesASpeedItCannotUseInOneLineNamingTheVariableAndTheValue) {
  const RecordedCapture capture;
  ASSERT_TRUE(module.loaded()) << module.error();
  struct Case {
    const char* value;
    const char* reason;
  };
  const char* const kNone = "not recorded, max or a factor above 0";
  const Case cases[] = {
      {"fast", kNone},
      {"", kNone},
      {"0", kNone},
      {"-2", kNone},
      {"inf", kNone},
      {"nan", kNone},
      {"2x", kNone},
      {"Max", kNone},
      {"1e-300", "a factor this small would make a wait of 3000 ms longer than a duration holds"},
      {"3e-10", "a factor this small would make a wait of 3000 ms longer than a duration holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const ScopedEnvironment speed("VELQUOR_SPEED", c.value);
    EXPECT_EQ(thrownBy([&] { module.set(capture.path(), 2); }),
              std::string("Error: VELQUOR_SPEED is '") + c.value + "': " + c.reason + "\n");
    // Nothing stays prepared after a refused preparation.
    TestHost idle;
    EXPECT_EQ(thrownBy([&] { module.run(&idle.block()); }), "Emulator not prepared");
  }
  // The smallest factors that still scale 3000 ms into a duration are taken.
  const ScopedEnvironment speed("VELQUOR_SPEED", "1e-9");
  module.set(capture.path(), 2);
}

}  // namespace
}  // namespace velquor
