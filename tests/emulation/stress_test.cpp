// Stress of the worker and the hand-off, in-process with waits shortened through the hooks: many
// runs on one control block with stops stored at random moments, pauses and resumes stored at
// random moments while packets flow, and two plants run by two workers at once.
//
// Every run must end with the promise holding 1, and the host must see every packet placed
// exactly once. The check: every packet block the plants obtain is numbered as it is allocated.
// A block lives until the next build on its plant, so while the host holds the mutex in a
// hand-off, the plant's current block is the one just placed; the host notes its number and a
// copy of it. Afterwards the numbers a host noted must rise strictly (no block seen twice, none
// out of order), together they must be every number issued (none lost), and each packet the host
// read must equal its block byte for byte. Leaks are left to the address sanitizer's leak check.
#include "emulation/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "boundary/library_state.h"
#include "config/controller.h"
#include "emulation/hooks.h"
#include "support/temp_file.h"
#include "support/test_host.h"
#include "support/waiting.h"

namespace velquor {
namespace {

using testing::kHangGuard;
using testing::LockedCapture;
using testing::TempFile;
using testing::TestHost;
using testing::waitUntil;
using Bytes = std::vector<unsigned char>;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Two plants with channels of both kinds. A full packet of the first is 75 bytes, of the second
// 36; every subset is shorter.
constexpr const char* kTwoPlants = R"({"Plants": {"Number of plants": 2, "Descriptions": [
  {"Name": "Boiler house", "Channels": [
    {"Name": "Boiler", "Points": [
      {"Name": "T1", "Type": "Temperature", "Min": 20, "Max": 120.5},
      {"Name": "L1", "Type": "Level", "Min": 0, "Max": 100}]},
    {"Name": "Tank", "Points": [
      {"Name": "P1", "Type": "Pressure", "Min": 1, "Max": 16},
      {"Name": "Q1", "Type": "Quantity", "Min": 0, "Max": 5000},
      {"Name": "H1", "Type": "pH", "Min": 6.5, "Max": 8}]}]},
  {"Name": "Mixing tank", "Channels": [
    {"Name": "Mixer", "Points": [
      {"Name": "S1", "Type": "Flow speed", "Min": 0.2, "Max": 3.5},
      {"Name": "V1", "Type": "Volume", "Min": 10, "Max": 900}]}]}]}})";
constexpr std::size_t kFullBoilerHouse = 75;
constexpr std::size_t kFullMixingTank = 36;

constexpr auto kPromiseDeadline = milliseconds(10000);

// Every packet block obtained through the hooks, numbered from 0 in the order of allocation.
class BlockLedger {
 public:
  void record(const unsigned char* block) {
    std::lock_guard<std::mutex> guard(mutex);
    numbers[block] = issued++;
  }
  // The number of a live block; a block never recorded gets a number never issued.
  std::uint64_t numberOf(const unsigned char* block) const {
    std::lock_guard<std::mutex> guard(mutex);
    const auto entry = numbers.find(block);
    return entry == numbers.end() ? UINT64_MAX : entry->second;
  }
  std::uint64_t count() const {
    std::lock_guard<std::mutex> guard(mutex);
    return issued;
  }

 private:
  mutable std::mutex mutex;  // taken by the worker threads and the hosts' consumer threads
  std::map<const unsigned char*, std::uint64_t> numbers;  // an address keeps its latest number
  std::uint64_t issued = 0;
};

BlockLedger* ledger = nullptr;  // set by the fixture while no worker runs

// A stop stored by the hooks themselves, on the worker's thread, at a chosen point of a run: in
// the run's sleep number stopAtSleep, or in its allocation number stopAtAllocation (both from 0;
// -1 for none). It plays the logger's store at exactly that moment.
std::atomic<ControlData*> stopTarget{nullptr};
std::atomic<int> stopAtSleep{-1};
std::atomic<int> stopAtAllocation{-1};
std::atomic<int> runSleeps{0};
std::atomic<int> runAllocations{0};
std::atomic<int> allocationsAtStop{-1};  // the run's allocations when a sleep stored 's'
std::atomic<std::int64_t> clockReadings{0};

// Each build draws from a seed of its own.
std::int64_t steppingClock() { return 1'700'000'000 + clockReadings.fetch_add(1); }

// A wait of 0 to 3000 ms becomes 0 to 30 us: long enough for stores to land in it.
void shortSleep(std::int32_t milliseconds) {
  if (runSleeps.fetch_add(1) == stopAtSleep.load()) {
    allocationsAtStop.store(runAllocations.load());
    stopTarget.load()->state.store('s');
  }
  std::this_thread::sleep_for(microseconds(milliseconds / 100));
}

std::unique_ptr<unsigned char[]> numberedBlock(std::size_t size) {
  auto block = std::make_unique<unsigned char[]>(size);
  ledger->record(block.get());
  if (runAllocations.fetch_add(1) == stopAtAllocation.load()) stopTarget.load()->state.store('s');
  return block;
}

Hooks stressHooks() { return Hooks{&steppingClock, &shortSleep, milliseconds(1), &numberedBlock}; }

std::size_t lengthOf(const unsigned char* packet) {
  return static_cast<std::size_t>(packet[0]) | static_cast<std::size_t>(packet[1]) << 8 |
         static_cast<std::size_t>(packet[2]) << 16 | static_cast<std::size_t>(packet[3]) << 24;
}

// What one host saw at each acknowledgement, on its consumer thread with the block's mutex held.
// Read by the test only after the consumer has been joined.
struct Sightings {
  std::vector<std::uint64_t> numbers;  // the number of the plant's current block
  std::vector<Bytes> blocks;           // a copy of that block

  void note(const Plant& plant) {
    // The worker waits in its hand-off, so the plant's block is the packet just placed.
    const unsigned char* block = plant.getPacket();
    numbers.push_back(ledger->numberOf(block));
    blocks.emplace_back(block, block + lengthOf(block));
  }
};

// Every block numbered from firstNumber up to the ledger's count was seen exactly once, by one
// of the hosts, in the order of its plant's builds; packets[i] are what hosts[i] read.
void expectEachBlockSeenOnce(const std::vector<const Sightings*>& hosts,
                             const std::vector<std::vector<Bytes>>& packets,
                             std::uint64_t firstNumber) {
  std::vector<std::uint64_t> all;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    SCOPED_TRACE(i);
    const Sightings& seen = *hosts[i];
    EXPECT_TRUE(std::adjacent_find(seen.numbers.begin(), seen.numbers.end(),
                                   [](std::uint64_t earlier, std::uint64_t later) {
                                     return later <= earlier;
                                   }) == seen.numbers.end())
        << "a block was seen twice or out of order";
    EXPECT_TRUE(packets[i] == seen.blocks) << "a packet differs from the block placed";
    all.insert(all.end(), seen.numbers.begin(), seen.numbers.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<std::uint64_t> issued(static_cast<std::size_t>(ledger->count() - firstNumber));
  for (std::size_t i = 0; i < issued.size(); ++i) issued[i] = firstNumber + i;
  EXPECT_TRUE(all == issued) << all.size() << " blocks seen of " << issued.size() << " placed";
}

// The first four packets of a run carry every point, so they have the full length.
void expectFirstFourFull(const std::vector<Bytes>& packets, std::size_t fullLength) {
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (i < 4) {
      EXPECT_EQ(packets[i].size(), fullLength) << "packet " << i;
    } else {
      EXPECT_LE(packets[i].size(), fullLength) << "packet " << i;
    }
  }
}

bool stateBecomes(const ControlData& control, char state, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (control.state.load() != state) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(microseconds(50));
  }
  return true;
}

bool hasValue(const std::shared_future<int>& future, milliseconds timeout) {
  return future.valid() && future.wait_for(timeout) == std::future_status::ready;
}

class StressTest : public ::testing::Test {
 protected:
  StressTest() : config(kTwoPlants) {
    ledger = &blocks;
    stopTarget = nullptr;
    stopAtSleep = -1;
    stopAtAllocation = -1;
    runSleeps = 0;
    runAllocations = 0;
    allocationsAtStop = -1;
  }

  // The workers use the hooks, the ledger, the capture and the plants: they must be gone first.
  // A worker that did not end would use them after the test; stop there.
  void TearDown() override {
    if (!waitUntil([] { return libraryState().liveWorkers.load() == 0; }, milliseconds(10000))) {
      std::fputs("StressTest: a worker is still running; aborting\n", stderr);
      std::abort();
    }
    releaseAtProcessDetach();
  }

  LockedCapture out;
  BlockLedger blocks;
  ScopedHooks shortWaits{stressHooks()};
  TempFile config;
  std::mt19937 Random{20240607};  // chooses the moments; the timing varies from run to run
};

// Where a run's stop is stored.
enum class StopMoment { inAHandOff, inAWait, inABuild, inAPause, fromOutside };

TEST_F(StressTest, TwoHundredRunsOnOneBlockStoppedAtRandomMoments) {
  constexpr int kRuns = 200;
  SetVelquorPlantEmulator(config.path(), 1);
  const Plant& plant = *libraryState().activeController->getPlant();

  // One block for every run. Before each run the host sets what a start requires: state 'r', an
  // empty vector (its consumer empties it) and a new promise; the old one is destroyed, which is
  // allowed once it holds its value.
  std::optional<std::promise<int>> promise;
  std::shared_future<int> ended;
  Sightings seen;
  std::atomic<int> stopAtHandOff{-1};  // written only while no consumer runs
  std::atomic<int> pauseAtHandOff{-1};
  TestHost host({.withPromise = false,
                 .workerEnded = [&] { return hasValue(ended, milliseconds(0)); },
                 .deadline = kPromiseDeadline,
                 .onPacket =
                     [&](std::size_t, ControlData& control) {
                       const int index = static_cast<int>(seen.numbers.size());
                       seen.note(plant);
                       if (index == stopAtHandOff.load()) control.state.store('s');
                       // Only a running state is replaced, so a stop stored already stands.
                       char running = 'r';
                       if (index == pauseAtHandOff.load()) {
                         control.state.compare_exchange_strong(running, 'b');
                       }
                     }});
  ControlData& block = host.block();
  stopTarget = &block;
  out.forget();

  std::uniform_int_distribution<int> Moment(0, 4);
  std::uniform_int_distribution<int> Index(0, 11);
  std::uniform_int_distribution<int> Delay(0, 3000);  // microseconds
  int moments[5] = {};
  for (int run = 0; run < kRuns; ++run) {
    const auto moment = static_cast<StopMoment>(Moment(Random));
    const int at = Index(Random);
    SCOPED_TRACE("run " + std::to_string(run) + ", moment " +
                 std::to_string(static_cast<int>(moment)) + ", at " + std::to_string(at));
    ++moments[static_cast<int>(moment)];

    ASSERT_TRUE(block.buffer->empty());
    block.state.store('r');
    promise.emplace();
    block.promise = &*promise;
    ended = promise->get_future().share();
    seen = Sightings{};
    runSleeps = 0;
    runAllocations = 0;
    allocationsAtStop = -1;
    stopAtHandOff = moment == StopMoment::inAHandOff ? at : -1;
    pauseAtHandOff = moment == StopMoment::inAPause ? at : -1;
    stopAtSleep = moment == StopMoment::inAWait ? at : -1;
    stopAtAllocation = moment == StopMoment::inABuild ? at : -1;
    const std::uint64_t firstNumber = blocks.count();
    const std::size_t firstPacket = host.packetCount();

    RunVelquorPlantEmulator(&block);
    host.startConsuming();
    if (moment == StopMoment::inAPause) {
      // The packet is recorded before the hand-off stores the pause.
      ASSERT_TRUE(
          host.waitForPackets(firstPacket + static_cast<std::size_t>(at) + 1, kPromiseDeadline));
      ASSERT_TRUE(stateBecomes(block, 'b', kPromiseDeadline));
      std::this_thread::sleep_for(microseconds(Delay(Random) / 2));
      block.state.store('s');
    } else if (moment == StopMoment::fromOutside) {
      // Now and then at once, most likely before the worker's first look at the state.
      if (at != 0) std::this_thread::sleep_for(microseconds(Delay(Random)));
      block.state.store('s');
    }
    // The consumer goes on acknowledging, so the worker ends within its cycle, or within a poll
    // of its pause. Only then is the consumer joined: its join takes the mutex, which a worker
    // that did not end might hold for good.
    ASSERT_TRUE(hasValue(ended, kPromiseDeadline)) << "the worker did not end";
    EXPECT_EQ(ended.get(), 1);
    ASSERT_TRUE(host.stopAndWait());

    const std::vector<Bytes> all = host.packets();
    const std::vector<Bytes> packets(all.begin() + static_cast<std::ptrdiff_t>(firstPacket),
                                     all.end());
    expectEachBlockSeenOnce({&seen}, {packets}, firstNumber);
    expectFirstFourFull(packets, kFullBoilerHouse);
    // A stop stored after the run's last look at the state lets it finish its cycle: one more
    // packet, and no more.
    switch (moment) {
      case StopMoment::inAHandOff:
      case StopMoment::inABuild:
        EXPECT_EQ(packets.size(), static_cast<std::size_t>(at) + 1);
        break;
      case StopMoment::inAPause:
        // Rarely the stop falls between the worker's two looks at the state (for 's', then for
        // 'b'): it sees neither, skips the pause, and its cycle places one more packet.
        EXPECT_GE(packets.size(), static_cast<std::size_t>(at) + 1);
        EXPECT_LE(packets.size(), static_cast<std::size_t>(at) + 2);
        break;
      case StopMoment::inAWait:
        EXPECT_EQ(packets.size(), static_cast<std::size_t>(allocationsAtStop.load()) + 1);
        break;
      case StopMoment::fromOutside:
        break;
    }
  }
  for (int moment = 0; moment < 5; ++moment) EXPECT_GT(moments[moment], 0) << moment;

  // A worker prints its last line after its promise is set, so it may interleave with the next
  // worker's first line; each text is written whole.
  ASSERT_TRUE(waitUntil([] { return libraryState().liveWorkers.load() == 0; }, kHangGuard));
  std::string printed;
  for (const std::string& line : out.texts()) printed += line + "\n";
  const auto occurrences = [&printed](const std::string& text) {
    int count = 0;
    for (auto at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(occurrences("DLL starts to run"), kRuns);
  EXPECT_EQ(occurrences("Emulator ended"), kRuns);
  EXPECT_EQ(printed.size(), kRuns * std::string("DLL starts to run\nEmulator ended\n").size())
      << "something else was printed";
}

TEST_F(StressTest, PausesAndResumesStoredAtRandomMomentsWhilePacketsFlow) {
  constexpr int kFlips = 300;
  Controller controller(config.path(), 0);
  ASSERT_TRUE(controller.prepare()) << controller.getErrorStream().str();
  const Plant& plant = *controller.getPlant();

  // Besides the stores below, the host itself pauses the worker in one hand-off of eight; only
  // a running state is replaced, so the final stop stands.
  Sightings seen;
  std::minstd_rand HandOffPause(7);  // the consumer thread's own
  TestHost host({.onPacket = [&](std::size_t, ControlData& control) {
    seen.note(plant);
    char running = 'r';
    if (HandOffPause() % 8 == 0) control.state.compare_exchange_strong(running, 'b');
  }});
  startDetachedWorker(Worker(&host.block(), controller.getPlant()));
  host.startConsuming();

  std::uniform_int_distribution<int> Delay(0, 800);  // microseconds
  for (int flip = 0; flip < kFlips; ++flip) {
    host.block().state.store('b');
    const std::size_t before = host.packetCount();
    std::this_thread::sleep_for(microseconds(Delay(Random)));
    // The cycle under way when 'b' was stored may still place its packet; the next one pauses.
    EXPECT_LE(host.packetCount() - before, 1u) << "flip " << flip;
    host.block().state.store('r');
    std::this_thread::sleep_for(microseconds(Delay(Random)));
  }
  ASSERT_TRUE(host.stopAndWait()) << "the worker did not end";
  EXPECT_EQ(host.future().get(), 1);

  const std::vector<Bytes> packets = host.packets();
  EXPECT_GT(packets.size(), 10u) << "packets hardly flowed between the pauses";
  expectEachBlockSeenOnce({&seen}, {packets}, 0);
  expectFirstFourFull(packets, kFullBoilerHouse);
}

TEST_F(StressTest, TwoPlantsRunByTwoWorkersAtOnce) {
  Controller first(config.path(), 0);
  Controller second(config.path(), 1);
  ASSERT_TRUE(first.prepare()) << first.getErrorStream().str();
  ASSERT_TRUE(second.prepare()) << second.getErrorStream().str();

  Sightings seenFirst;
  Sightings seenSecond;
  TestHost hostFirst(
      {.onPacket = [&](std::size_t, ControlData&) { seenFirst.note(*first.getPlant()); }});
  TestHost hostSecond(
      {.onPacket = [&](std::size_t, ControlData&) { seenSecond.note(*second.getPlant()); }});
  startDetachedWorker(Worker(&hostFirst.block(), first.getPlant()));
  hostFirst.startConsuming();
  startDetachedWorker(Worker(&hostSecond.block(), second.getPlant()));
  hostSecond.startConsuming();

  // Either block paused or resumed at random moments, while the other goes on.
  TestHost* const hosts[] = {&hostFirst, &hostSecond};
  std::uniform_int_distribution<int> Which(0, 1);
  std::uniform_int_distribution<int> Delay(0, 500);  // microseconds
  for (int flip = 0; flip < 200; ++flip) {
    hosts[Which(Random)]->block().state.store(flip % 2 == 0 ? 'b' : 'r');
    std::this_thread::sleep_for(microseconds(Delay(Random)));
  }
  hostFirst.block().state.store('r');
  hostSecond.block().state.store('r');

  // The first ends while the second keeps producing.
  ASSERT_TRUE(hostFirst.stopAndWait()) << "the first worker did not end";
  EXPECT_EQ(hostFirst.future().get(), 1);
  const std::size_t secondSoFar = hostSecond.packetCount();
  ASSERT_TRUE(hostSecond.waitForPackets(secondSoFar + 20, kPromiseDeadline));
  ASSERT_TRUE(hostSecond.stopAndWait()) << "the second worker did not end";
  EXPECT_EQ(hostSecond.future().get(), 1);

  const std::vector<Bytes> packetsFirst = hostFirst.packets();
  const std::vector<Bytes> packetsSecond = hostSecond.packets();
  expectEachBlockSeenOnce({&seenFirst, &seenSecond}, {packetsFirst, packetsSecond}, 0);
  expectFirstFourFull(packetsFirst, kFullBoilerHouse);
  expectFirstFourFull(packetsSecond, kFullMixingTank);
}

}  // namespace
}  // namespace velquor
