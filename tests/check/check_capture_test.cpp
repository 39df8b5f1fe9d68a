// VELQUOR_CAPTURE through the checking module loaded with dlopen, over a configuration: the
// capture's header is the one a logger's own recording of the plant has, its records exactly the
// packets the host received; a process that dies mid-run keeps the whole records handed over;
// a file that cannot be written refuses the preparation. The replay module's tests
// (tests/replay/sent_capture_test.cpp) cover {run} and the relative name, which both modules
// take from one place.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "support/capture_files.h"
#include "support/loaded_module.h"
#include "support/scoped_environment.h"
#include "support/test_host.h"
#include "support/waiting.h"
#include "velquor/capture.h"
#include "velquor/plant_description.h"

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

constexpr std::int32_t kPlant = 2;

Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CheckCaptureTest : public ::testing::Test {
 protected:
  const TempFolder folder;
  const ScopedEnvironment speed{"VELQUOR_SPEED", "max"};
  const ScopedEnvironment noReport{"VELQUOR_CHECK_REPORT", nullptr};
  LoadedModule module{VELQUOR_CHECK_MODULE_PATH};
};

TEST_F(CheckCaptureTest, HoldsTheHostsPacketsUnderTheHeaderOfThePlantsDescription) {
  ASSERT_TRUE(module.loaded()) << module.error();
  {
    const ScopedEnvironment capture("VELQUOR_CAPTURE", folder.path("plant-{plant}.vqc").c_str());
    module.set(VELQUOR_EXAMPLE_CONFIG, kPlant);
  }
  std::vector<Bytes> received;
  {
    TestHost host;
    module.run(&host.block());
    host.startConsuming();
    ASSERT_TRUE(host.waitForPackets(300, milliseconds(20000)));
    ASSERT_TRUE(host.stopAndWait());
    received = host.packets();
  }
  const std::string sent = folder.path("plant-2.vqc");
  const Bytes header =
      encodeCaptureHeader(kPlant, loadPlantDescription(VELQUOR_EXAMPLE_CONFIG, kPlant));
  const Bytes bytes = fileBytes(sent);
  ASSERT_GE(bytes.size(), header.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header.size())),
            header);
  const testing::ReadCapture captured = readCapture(sent);
  EXPECT_EQ(captured.cut, "");
  EXPECT_EQ(captured.bytes(), received);
}

TEST_F(CheckCaptureTest, ADeathMidRunKeepsTheRecordsAndAnUnwritableFileRefusesThePreparation) {
  ASSERT_TRUE(module.loaded()) << module.error();
  const std::string sent = folder.path("sent.vqc");
  const std::string received = folder.path("received");
  constexpr std::size_t kDiesAt = 40;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("VELQUOR_CAPTURE", sent.c_str(), 1);
    module.set(VELQUOR_EXAMPLE_CONFIG, kPlant);
    // What the host received, each packet as it took it, kept by the host as a capture of its
    // own written through the host-side library.
    auto* own = new CaptureWriter(received, kPlant, PlantDescription("host"));
    TestHost* host = nullptr;
    host = new TestHost({.onPacket = [&host, own](std::size_t index, ControlData&) {
      const Bytes taken = host->packets().back();
      own->write(0, taken.data(), taken.size());
      if (index == kDiesAt) std::abort();
    }});
    module.run(&host->block());
    host->startConsuming();
    host->waitForPackets(kDiesAt + 2, milliseconds(20000));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  const std::vector<Bytes> hostBytes = readCapture(received).bytes();
  ASSERT_EQ(hostBytes.size(), kDiesAt + 1);
  const testing::ReadCapture captured = readCapture(sent);
  EXPECT_EQ(captured.cut, "");
  EXPECT_EQ(captured.bytes(), hostBytes);

  const std::string missing = folder.path("none/sent.vqc");
  {
    const ScopedEnvironment capture("VELQUOR_CAPTURE", missing.c_str());
    EXPECT_EQ(thrownBy([&] { module.set(VELQUOR_EXAMPLE_CONFIG, kPlant); }),
              "Error: VELQUOR_CAPTURE: cannot write " + missing +
                  ": cannot create a temporary file in '" + folder.path("none") + "'" +
                  ": No such file or directory\n");
  }
  TestHost idle;
  EXPECT_EQ(thrownBy([&] { module.run(&idle.block()); }), "Emulator not prepared");
}

}  // namespace
}  // namespace velquor
