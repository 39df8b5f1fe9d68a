// Unloading the built module with dlclose while its worker is still finishing, and loading it
// again. This program does not link the core library; it reaches the module only through dlopen.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "support/capture_stdout.h"
#include "support/loaded_module.h"
#include "support/test_host.h"
#include "support/waiting.h"

namespace velquor {
namespace {

using std::chrono::milliseconds;
using testing::CaptureStdout;
using testing::kHangGuard;
using testing::LoadedModule;
using testing::TestHost;
using testing::threadCount;
using testing::waitUntil;

// Standard output that discards its text and holds every writer but the test's own thread for
// a while. The worker then is still inside its printing of "Emulator ended", called from the
// module's code, when the test unloads the module: were the module unmapped, the worker would
// return into unmapped code.
class StallingOutput : public std::streambuf {
 public:
  explicit StallingOutput(milliseconds stall)
      : stall(stall), testThread(std::this_thread::get_id()), saved(std::cout.rdbuf(this)) {}
  ~StallingOutput() override { std::cout.rdbuf(saved); }
  StallingOutput(const StallingOutput&) = delete;
  StallingOutput& operator=(const StallingOutput&) = delete;

 protected:
  int_type overflow(int_type c) override {
    stallWorker();
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize count) override {
    stallWorker();
    return count;
  }

 private:
  void stallWorker() const {
    if (std::this_thread::get_id() != testThread) std::this_thread::sleep_for(stall);
  }

  const milliseconds stall;
  const std::thread::id testThread;
  std::streambuf* const saved;
};

// Each round: load, prepare, start, stop at once, and unload the moment the future has its
// value, while the worker is held in its last line. The stall before the worker's first look at
// the state makes the stop come first, so a round makes no packet and takes a few stalls.
TEST(ModuleUnloadTest, UnloadRightAfterThePromiseNeverCrashes) {
  constexpr int kRounds = 25;
  const int threadsBefore = threadCount();
  {
    const StallingOutput out(milliseconds(20));
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      LoadedModule module(VELQUOR_MODULE_PATH);
      ASSERT_TRUE(module.loaded()) << module.error();
      module.set(VELQUOR_EXAMPLE_CONFIG, 1);

      TestHost host;
      module.run(&host.block());
      host.block().state.store('s');
      host.startConsuming();
      ASSERT_TRUE(host.waitForPromise(kHangGuard));
      EXPECT_TRUE(module.close()) << module.error();
      EXPECT_EQ(host.packetCount(), 0u);
    }
    // Every worker has returned before the output they write to goes.
    ASSERT_TRUE(waitUntil([&] { return threadCount() <= threadsBefore; }, kHangGuard));
  }
}

// The module is linked to stay mapped once loaded: dlclose leaves it in place, and a later
// dlopen finds the same code and the same state, with the earlier preparation still active.
TEST(ModuleUnloadTest, ALoadAfterDlcloseSeesTheSameModuleAndState) {
  LoadedModule first(VELQUOR_MODULE_PATH);
  ASSERT_TRUE(first.loaded()) << first.error();
  {
    const CaptureStdout quiet;
    first.set(VELQUOR_EXAMPLE_CONFIG, 2);
  }
  ASSERT_TRUE(first.close()) << first.error();

  void* const stillLoaded = ::dlopen(VELQUOR_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(stillLoaded, nullptr) << "dlclose unmapped the module";
  if (stillLoaded != nullptr) ::dlclose(stillLoaded);

  LoadedModule second(VELQUOR_MODULE_PATH);
  ASSERT_TRUE(second.loaded()) << second.error();
  EXPECT_EQ(second.set, first.set);
  EXPECT_EQ(second.run, first.run);

  // No new preparation: a freshly loaded module would refuse with "Emulator not prepared".
  const int threadsBefore = threadCount();
  {
    TestHost host(
        {.onPacket = [](std::size_t, ControlData& control) { control.state.store('s'); }});
    second.run(&host.block());
    host.startConsuming();
    // One wait of at most 3000 ms, one packet of the second example plant, then the end.
    ASSERT_TRUE(host.waitForPromise(kHangGuard));
    ASSERT_EQ(host.packetCount(), 1u);
    const std::vector<unsigned char> packet = host.packets().front();
    ASSERT_GE(packet.size(), 8u);
    EXPECT_EQ(packet[4], 3);  // the second plant's three channels ...
    EXPECT_EQ(packet[8], 3);  // ... the first with three points
    EXPECT_EQ(std::string(packet.begin() + 12, packet.begin() + 19), std::string("Intake\0", 7));
  }
  EXPECT_TRUE(waitUntil([&] { return threadCount() <= threadsBefore; }, kHangGuard));
  EXPECT_TRUE(second.close()) << second.error();
}

}  // namespace
}  // namespace velquor
