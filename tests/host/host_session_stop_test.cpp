// HostSession's consumer after a stop, over a test build of the module whose random waits the
// test observes (hooked_module.cpp): a stop stored while the worker waits between two packets,
// the buffer empty, must still see the packet the worker then places taken and acknowledged,
// and waitForEnd may return only once the worker has ended.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "support/capture_stdout.h"
#include "support/waiting.h"
#include "velquor/host_session.h"

namespace velquor {
namespace {

using std::chrono::milliseconds;

// A full packet of the bundled example's first plant; the first four packets of a run are full.
constexpr std::size_t kFullPacketSize = 650;

std::atomic<HostSession*> stopping{nullptr};

// The worker's wait number 2 comes before its third packet: the first four builds are full, so
// each packet follows exactly one wait. The stop is stored there, with the second packet already
// acknowledged and the buffer empty.
void stopBeforeTheThirdPacket(std::int32_t waitNumber) {
  if (waitNumber == 2) stopping.load()->stop();
}

using ObserveWaits = void (*)(void (*)(std::int32_t));
using WorkerBuilds = bool (*)();

// A name the test module exports beside the entry points. The session has loaded the module
// already; this only finds it.
void* findInTheModule(const char* name) {
  void* const module = ::dlopen(VELQUOR_HOOKED_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return nullptr;
  void* const found = ::dlsym(module, name);
  ::dlclose(module);
  return found;
}

TEST(HostSessionStopTest, PacketPlacedAfterAStopIsTakenAndTheWorkerEndsFirst) {
  std::mutex mutex;
  std::vector<HostSession::Packet> packets;  // guarded by mutex
  auto session = std::make_unique<HostSession>(VELQUOR_HOOKED_MODULE_PATH);
  const auto observe = reinterpret_cast<ObserveWaits>(findInTheModule("ObserveVelquorWaits"));
  const auto workerBuilds = reinterpret_cast<WorkerBuilds>(findInTheModule("VelquorWorkerBuilds"));
  ASSERT_NE(observe, nullptr);
  ASSERT_NE(workerBuilds, nullptr);
  observe(&stopBeforeTheThirdPacket);
  stopping = session.get();
  {
    const testing::CaptureStdout quiet;
    session->prepare(VELQUOR_EXAMPLE_CONFIG, 1);
  }

  session->start([&](const HostSession::Packet& packet) {
    const std::lock_guard<std::mutex> guard(mutex);
    packets.push_back(packet);
  });
  const bool ended = session->waitForEnd(testing::kHangGuard);
  // The worker leaves its loop before it sets the promise, and the consumer ends only after that.
  const bool stillBuilding = workerBuilds();
  std::vector<HostSession::Packet> taken;
  {
    const std::lock_guard<std::mutex> guard(mutex);
    taken = packets;
  }
  if (!ended || taken.size() != 3) {
    // The worker may be waiting for an acknowledgement that will not come, on the session's
    // block: the block cannot be destroyed under it, so the session is left to the process's end.
    (void)session.release();
    FAIL() << (ended ? "the run ended with " : "the run did not end, after ") << taken.size()
           << " packets taken";
  }
  EXPECT_FALSE(stillBuilding) << "waitForEnd returned before the worker had left its loop";
  // At once: the block goes with the session, so the worker must be done with it.
  session.reset();

  for (std::size_t i = 0; i < taken.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(taken[i].sequence, i + 1);
    EXPECT_EQ(taken[i].bytes.size(), kFullPacketSize);
  }
  observe(nullptr);
}

}  // namespace
}  // namespace velquor
