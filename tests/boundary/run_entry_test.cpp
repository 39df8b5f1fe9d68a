// The start entry point in-process: its checks in their order, and a start with a null promise.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "boundary/library_state.h"
#include "emulation/hooks.h"
#include "support/capture_stdout.h"
#include "support/test_host.h"
#include "support/waiting.h"

namespace velquor {
namespace {

using testing::CaptureStdout;
using testing::kHangGuard;
using testing::TestHost;
using testing::threadCount;
using testing::waitUntil;
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// The text of what the start call throws. A call that throws nothing gives "<nothing thrown>", so
// a start that should have been refused fails the comparison.
std::string thrownByRun(ControlData* control) {
  return testing::thrownBy([control] { RunVelquorPlantEmulator(control); });
}

// A block as a logger sets it up, with the parts a case changes.
struct Block {
  // The control block points into this same object, so a Block has to stay where it was built.
  // Without withBuffer the buffer pointer is left as ControlData sets it, which the cases below
  // expect to be null.
  Block(Bytes content, char state, bool withBuffer) : bytes(std::move(content)) {
    control.state.store(state);
    if (withBuffer) control.buffer = &bytes;
    control.promise = &promise;
  }
  Bytes bytes;
  std::promise<int> promise;
  ControlData control;
};

// The null call shows that the preparation is checked before the block. The second block would
// pass every other check, so only the missing preparation can refuse it.
void expectRefusedUnprepared() {
  const int threadsBefore = threadCount();
  EXPECT_EQ(thrownByRun(nullptr), "Emulator not prepared");
  Block good({}, 'r', true);
  EXPECT_EQ(thrownByRun(&good.control), "Emulator not prepared");
  EXPECT_EQ(good.control.state.load(), 'r');
  EXPECT_EQ(libraryState().liveWorkers.load(), 0);
  EXPECT_EQ(threadCount(), threadsBefore);
}

// Relies on no earlier test in the same process having prepared successfully, so it has to run
// before the tests that do.
TEST(RunEntryTest, RefusesBeforeAnyPreparationEvenWithoutABlock) { expectRefusedUnprepared(); }

TEST(RunEntryTest, RefusesAfterAFailedPreparationEvenWithoutABlock) {
  const CaptureStdout quiet;
  EXPECT_THROW(SetVelquorPlantEmulator("/nonexistent/VelquorPlants.txt", 1), std::exception);
  expectRefusedUnprepared();
}

TEST(RunEntryTest, ChecksTheBlockInOrderAndARefusalChangesNothing) {
  CaptureStdout out;
  SetVelquorPlantEmulator(VELQUOR_EXAMPLE_CONFIG, 1);
  const std::string preparationText = out.text();

  struct Case {
    const char* name;
    bool withBlock;
    bool withBuffer;
    Bytes content;
    char state;
    const char* message;
  };
  // A row with two faults fixes the order of the checks: a null buffer with state 's' must be
  // reported as the buffer, and two bytes with state 'b' as the non-empty buffer, so the state
  // comes last.
  const Case cases[] = {
      {"null block", false, true, {}, 'r', "Control data structure is missing"},
      {"null buffer, state 's'", true, false, {}, 's', "Memory for buffer is not allocated"},
      {"non-empty buffer, state 'b'", true, true, {0x01, 0x02}, 'b', "Buffer is not empty"},
      {"state 's'", true, true, {}, 's', "State is not 'r'"},
      {"state 'b'", true, true, {}, 'b', "State is not 'r'"},
      {"state 'x'", true, true, {}, 'x', "State is not 'r'"},
  };
  const int threadsBefore = threadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block block(c.content, c.state, c.withBuffer);
    EXPECT_EQ(thrownByRun(c.withBlock ? &block.control : nullptr), c.message);

    EXPECT_EQ(block.control.state.load(), c.state);
    EXPECT_EQ(block.control.buffer, c.withBuffer ? &block.bytes : nullptr);
    EXPECT_EQ(block.bytes, c.content);
    EXPECT_EQ(block.control.promise, &block.promise);
    // A zero wait that times out means the refusal put neither a value nor an exception in the
    // promise. The future can be taken only once, which is why each case builds a new block.
    EXPECT_EQ(block.promise.get_future().wait_for(milliseconds(0)), std::future_status::timeout);
    // Taking the mutex shows that the refusal did not leave it locked; it is released again before
    // the block is destroyed.
    EXPECT_TRUE(block.control.mutex.try_lock());
    block.control.mutex.unlock();
    EXPECT_EQ(libraryState().liveWorkers.load(), 0);
    EXPECT_EQ(threadCount(), threadsBefore);
  }
  EXPECT_EQ(out.text(), preparationText);  // no worker printed "DLL starts to run"
}

TEST(RunEntryTest, NullPromiseStartsAndAStopEndsTheWorker) {
  Hooks shortWaits = hooks();
  // Ignores the requested length, so each wait lasts about 1 ms.
  shortWaits.sleepMilliseconds = [](std::int32_t) { std::this_thread::sleep_for(milliseconds(1)); };
  shortWaits.pausePollInterval = milliseconds(20);
  const ScopedHooks scoped(shortWaits);
  CaptureStdout out;
  SetVelquorPlantEmulator(VELQUOR_EXAMPLE_CONFIG, 1);
  const std::string preparationText = out.text();

  {
    // With no promise there is no future to wait on, so the host learns of the end from the count
    // of live workers.
    TestHost host({.withPromise = false,
                   .workerEnded = [] { return libraryState().liveWorkers.load() == 0; }});
    ASSERT_EQ(host.block().promise, nullptr);
    RunVelquorPlantEmulator(&host.block());
    host.startConsuming();
    ASSERT_TRUE(host.waitForPackets(2, kHangGuard));
    ASSERT_TRUE(host.stopAndWait());
    EXPECT_FALSE(host.timedOut());
    for (const Bytes& packet : host.packets()) {
      ASSERT_GE(packet.size(), 8u);
      // The first four bytes hold the packet's whole length, lowest byte first: 0x8A, 0x02, 0, 0
      // give 138 + 512 = 650.
      EXPECT_EQ(packet[0] | packet[1] << 8 | packet[2] << 16 | packet[3] << 24,
                static_cast<int>(packet.size()));
    }
  }
  ASSERT_TRUE(waitUntil([] { return libraryState().liveWorkers.load() == 0; }, kHangGuard));
  EXPECT_EQ(out.text(), preparationText + "DLL starts to run\nEmulator ended\n");
}

}  // namespace
}  // namespace velquor
