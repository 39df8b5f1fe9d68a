// VELQUOR_CAPTURE through the replay module loaded with dlopen: the capture holds exactly the
// packets the host received, in order, stamped between the run's start and its end; a process
// that dies mid-run (abort, _exit) leaves every packet handed over so far, in whole records; a
// file that cannot be written refuses the preparation with the system's reason; {plant} and
// {run} name each run's file, and a run that would replace an earlier run's capture is refused;
// a relative name is taken from the folder at the preparation.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "support/capture_files.h"
#include "support/loaded_module.h"
#include "support/scoped_environment.h"
#include "support/test_host.h"
#include "support/waiting.h"
#include "velquor/capture.h"

namespace velquor {
namespace {

using testing::LoadedModule;
using testing::readCapture;
using testing::ScopedEnvironment;
using testing::TempFolder;
using testing::TestHost;
using testing::thrownBy;
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

constexpr std::int32_t kPlant = 3;
constexpr std::size_t kPacketCount = 200;

PlantDescription onePointPlant() {
  PlantDescription plant("Sent");
  plant.addChannel("Boiler");
  plant.addPoint("L1", "Level", 0.0, 100.0);
  return plant;
}

// Packet i: a length word and i's bytes, of sizes 5 to 204, each unlike the others.
Bytes packet(std::size_t i) {
  Bytes bytes = {static_cast<unsigned char>(5 + i), 0, 0, 0};
  bytes.insert(bytes.end(), 1 + i, static_cast<unsigned char>(i));
  return bytes;
}

std::vector<Bytes> firstPackets(std::size_t count) {
  std::vector<Bytes> packets;
  for (std::size_t i = 0; i < count; ++i) packets.push_back(packet(i));
  return packets;
}

std::int64_t now() { return toCaptureTime(std::chrono::system_clock::now()); }

// The module loaded, a source capture of kPacketCount packets of plant kPlant one millisecond
// apart, played at max, and a folder for what the module captures.
class SentCaptureTest : public ::testing::Test {
 protected:
  SentCaptureTest() {
    CaptureWriter writer(source, kPlant, onePointPlant());
    for (std::size_t i = 0; i < kPacketCount; ++i) {
      const Bytes bytes = packet(i);
      writer.write(1734000000000000000 + static_cast<std::int64_t>(i) * 1'000'000, bytes.data(),
                   bytes.size());
    }
  }

  // One run of count packets over a new block, stopped then.
  std::vector<Bytes> playOnce(std::size_t count) {
    TestHost host;
    module.run(&host.block());
    host.startConsuming();
    EXPECT_TRUE(host.waitForPackets(count, milliseconds(20000)));
    EXPECT_TRUE(host.stopAndWait());
    return host.packets();
  }

  const TempFolder folder;
  const std::string source = folder.path("source.vqc");
  const ScopedEnvironment speed{"VELQUOR_SPEED", "max"};
  LoadedModule module{VELQUOR_REPLAY_MODULE_PATH};
};

TEST_F(SentCaptureTest, HoldsExactlyWhatTheHostReceivedStampedWithinTheRun) {
  ASSERT_TRUE(module.loaded()) << module.error();
  const std::string sent = folder.path("sent.vqc");
  {
    const ScopedEnvironment capture("VELQUOR_CAPTURE", sent.c_str());
    module.set(source, kPlant);
  }
  // Prepared: a capture of no packet yet, beside nothing else.
  EXPECT_TRUE(readCapture(sent).records.empty());
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"sent.vqc", "source.vqc"}));

  const std::int64_t before = now();
  const std::vector<Bytes> received = playOnce(kPacketCount);
  const std::int64_t after = now();
  ASSERT_EQ(received, firstPackets(kPacketCount));

  const testing::ReadCapture captured = readCapture(sent);
  EXPECT_EQ(captured.plant, kPlant);
  EXPECT_EQ(captured.plantName, "Sent");
  EXPECT_EQ(captured.cut, "");
  EXPECT_EQ(captured.bytes(), received);
  std::int64_t last = before;
  for (const CapturedPacket& record : captured.records) {
    EXPECT_GE(record.receivedAt, last);
    last = record.receivedAt;
  }
  EXPECT_LE(last, after);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"sent.vqc", "source.vqc"}));
}

// The process ends while the worker waits for the host to take a packet, as a crashing test
// does: the capture holds every packet the worker handed over, the one the host held included.
TEST_F(SentCaptureTest, AProcessThatDiesMidRunLeavesTheWholeRecordsHandedOver) {
  ASSERT_TRUE(module.loaded()) << module.error();
  constexpr std::size_t kDiesAt = 57;  // the host ends the process on packet 58
  for (const char* ending : {"abort", "_exit"}) {
    SCOPED_TRACE(ending);
    const std::string sent = folder.path(std::string("crash-") + ending + ".vqc");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("VELQUOR_CAPTURE", sent.c_str(), 1);
      module.set(source, kPlant);
      auto* host = new TestHost({.onPacket = [ending](std::size_t index, ControlData&) {
        if (index != kDiesAt) return;
        if (std::string(ending) == "abort") std::abort();
        ::_exit(3);
      }});
      module.run(&host->block());
      host->startConsuming();
      host->waitForPackets(kPacketCount, milliseconds(20000));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (std::string(ending) == "abort") {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    }
    const testing::ReadCapture captured = readCapture(sent);
    EXPECT_EQ(captured.cut, "");
    EXPECT_EQ(captured.bytes(), firstPackets(kDiesAt + 1));
  }
}

TEST_F(SentCaptureTest, AFileThatCannotBeWrittenRefusesThePreparationWithTheReason) {
  ASSERT_TRUE(module.loaded()) << module.error();
  const std::string missing = folder.path("none/sent.vqc");
  struct Case {
    std::string value;
    std::string line;
  };
  const Case cases[] = {
      {missing, "Error: VELQUOR_CAPTURE: cannot write " + missing +
                    ": cannot create a temporary file in '" + folder.path("none") + "'" +
                    ": No such file or directory\n"},
      {folder.path(),
       "Error: VELQUOR_CAPTURE: cannot write " + folder.path() + ": Is a directory\n"},
      {"", "Error: VELQUOR_CAPTURE is '': it names no file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    {
      const ScopedEnvironment capture("VELQUOR_CAPTURE", c.value.c_str());
      EXPECT_EQ(thrownBy([&] { module.set(source, kPlant); }), c.line);
    }
    TestHost idle;
    EXPECT_EQ(thrownBy([&] { module.run(&idle.block()); }), "Emulator not prepared");
  }
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"source.vqc"}));
}

// Runs are numbered in the process from 1, over every preparation and every start of one. The
// module stays loaded (-z nodelete), so the first run here is 1 only when no test ran before it in
// this process; the numbers that follow are counted from it.
TEST_F(SentCaptureTest, PlantAndRunNameEachRunsFileAndAReplacedCaptureIsRefused) {
  ASSERT_TRUE(module.loaded()) << module.error();
  const std::string pattern = folder.path("sent-{plant}-{run}.vqc");
  {
    const ScopedEnvironment capture("VELQUOR_CAPTURE", pattern.c_str());
    module.set(source, kPlant);
  }
  const std::vector<Bytes> first = playOnce(3);
  const std::vector<std::string> names = folder.names();
  ASSERT_EQ(names.size(), 2u);
  ASSERT_EQ(names[0].rfind("sent-3-", 0), 0u) << names[0];
  const std::uint64_t run = std::stoull(names[0].substr(7));
  const auto nameOf = [&](std::uint64_t offset) {
    return "sent-3-" + std::to_string(run + offset) + ".vqc";
  };
  EXPECT_EQ(names[0], nameOf(0));
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    EXPECT_EQ(run, 1u);
  }

  const std::vector<Bytes> second = playOnce(5);  // the same preparation, started again
  {
    const ScopedEnvironment capture("VELQUOR_CAPTURE", pattern.c_str());
    module.set(source, kPlant);
  }
  const std::vector<Bytes> third = playOnce(7);
  EXPECT_EQ(readCapture(folder.path(nameOf(0))).bytes(), first);
  EXPECT_EQ(readCapture(folder.path(nameOf(1))).bytes(), second);
  EXPECT_EQ(readCapture(folder.path(nameOf(2))).bytes(), third);

  // Without {run}: the next run is captured, the one after would replace it; refused at its
  // preparation, and at a second start over the first one's preparation.
  const std::string fixed = folder.path("sent-{plant}.vqc");
  const std::string refusal =
      "VELQUOR_CAPTURE names " + folder.path("sent-3.vqc") + " for run " + std::to_string(run + 4) +
      ", which would replace the capture of run " + std::to_string(run + 3) +
      "; add {run} to the name to keep each run's";
  {
    const ScopedEnvironment capture("VELQUOR_CAPTURE", fixed.c_str());
    module.set(source, kPlant);
    const std::vector<Bytes> fourth = playOnce(2);
    EXPECT_EQ(readCapture(folder.path("sent-3.vqc")).bytes(), fourth);
    TestHost again;
    EXPECT_EQ(thrownBy([&] { module.run(&again.block()); }), refusal);
    EXPECT_EQ(thrownBy([&] { module.set(source, kPlant); }), "Error: " + refusal + "\n");
    EXPECT_EQ(readCapture(folder.path("sent-3.vqc")).bytes(), fourth);
  }
  EXPECT_EQ(folder.names(), (std::vector<std::string>{nameOf(0), nameOf(1), nameOf(2), "sent-3.vqc",
                                                      "source.vqc"}));
}

TEST_F(SentCaptureTest, ARelativeNameIsTakenFromTheFolderAtThePreparation) {
  ASSERT_TRUE(module.loaded()) << module.error();
  const TempFolder elsewhere;
  char* const saved = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(folder.path().c_str()), 0);
  {
    const ScopedEnvironment capture("VELQUOR_CAPTURE", "relative.vqc");
    module.set(source, kPlant);
  }
  ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
  const std::vector<Bytes> received = playOnce(4);
  ASSERT_EQ(::chdir(saved), 0);
  std::free(saved);
  EXPECT_EQ(readCapture(folder.path("relative.vqc")).bytes(), received);
  EXPECT_EQ(elsewhere.names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velquor
