// HostSession running a module loaded with dlopen as a logger loads it: the test build whose
// random waits last 0 to 100 ms (short_wait_module.cpp), with the shipped packets, pause poll of
// 1000 ms and stop. None of these cases is about the shipped 0 to 3000 ms pace: the session's
// consumer sees the same hand-off, only sooner, and the long quiet stretch it must sit through is
// the pause below. Pauses still last real seconds, so these tests carry the label slow.
#include "velquor/host_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/waiting.h"
#include "velquor/packet_decoder.h"

namespace velquor {
namespace {

using testing::thrownBy;

using std::chrono::milliseconds;
using std::chrono::seconds;

// The bounds of waits that only guard against a hang. A packet comes within 100 ms of the
// previous hand-off, but from the fifth on a calendar second whose random selection is empty
// yields none, so a gap can last a second or more; a run ends within one more packet.
constexpr milliseconds kPacketDeadline = testing::kHangGuard;
constexpr milliseconds kEndDeadline = testing::kHangGuard;
// Longer than the wait of 100 ms at most that the worker may still be in when the pause comes:
// a packet after it is one the worker should not have made.
constexpr milliseconds kSettle{500};

// Collects the packets the consumer thread hands over, for the test's thread to wait on.
class PacketLog {
 public:
  HostSession::PacketHandler handler() {
    return [this](const HostSession::Packet& packet) {
      const std::lock_guard<std::mutex> lock(mutex);
      packets.push_back(packet);
      arrived.notify_all();
    };
  }

  // True once count packets have arrived; false after deadline.
  bool waitFor(std::size_t count, milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, deadline, [&] { return packets.size() >= count; });
  }

  std::vector<HostSession::Packet> all() {
    const std::lock_guard<std::mutex> lock(mutex);
    return packets;
  }

  std::size_t size() {
    const std::lock_guard<std::mutex> lock(mutex);
    return packets.size();
  }

 private:
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<HostSession::Packet> packets;
};

PacketDecoder decoderFor(std::int32_t plantNumber) {
  return PacketDecoder(loadPlantDescription(VELQUOR_EXAMPLE_CONFIG, plantNumber));
}

// The channels of a packet that decodes with decoder; -1 when it does not decode.
int channelsIn(const PacketDecoder& decoder, const HostSession::Packet& packet) {
  try {
    return static_cast<int>(decoder.decode(packet.bytes).channels.size());
  } catch (const DecodeError&) {
    return -1;
  }
}

TEST(HostSessionTest, RunsPausesResumesAndStops) {
  PacketLog log;  // outlives the session, whose handler refers to it
  HostSession session(VELQUOR_SHORT_WAIT_MODULE_PATH);
  session.prepare(VELQUOR_EXAMPLE_CONFIG, 1);
  session.start(log.handler());
  EXPECT_TRUE(session.isRunning());
  EXPECT_EQ(thrownBy([&] { session.start(log.handler()); }),
            "HostSession::start: the previous run has not ended");

  ASSERT_TRUE(log.waitFor(1, kPacketDeadline));
  session.pause();
  // A packet the worker was already building when the pause came may still arrive; after that
  // nothing may come while paused, for longer than two of the pause's polls.
  std::this_thread::sleep_for(kSettle);
  const std::size_t beforeQuiet = log.size();
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(log.size(), beforeQuiet) << "a packet arrived during the pause";

  session.resume();
  // The pause ends within one poll of 1000 ms, then comes the next packet.
  ASSERT_TRUE(log.waitFor(beforeQuiet + 1, kPacketDeadline));
  session.stop();
  ASSERT_TRUE(session.waitForEnd(kEndDeadline));
  EXPECT_FALSE(session.isRunning());

  const PacketDecoder decoder = decoderFor(1);
  const std::vector<HostSession::Packet> packets = log.all();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packets[i].sequence, i + 1);
    // The first four packets of a run carry all six channels of plant 1.
    const int channels = channelsIn(decoder, packets[i]);
    if (i < 4) {
      EXPECT_EQ(channels, 6);
    } else {
      EXPECT_GE(channels, 1);
    }
  }
}

TEST(HostSessionTest, RestartsTheSameBlockAfterTheEnd) {
  const PacketDecoder decoder = decoderFor(2);
  PacketLog logs[2];
  HostSession session(VELQUOR_SHORT_WAIT_MODULE_PATH);
  session.prepare(VELQUOR_EXAMPLE_CONFIG, 2);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    PacketLog& log = logs[run];
    session.start(log.handler());
    ASSERT_TRUE(log.waitFor(1, kPacketDeadline));
    session.stop();
    ASSERT_TRUE(session.waitForEnd(kEndDeadline));
    const std::vector<HostSession::Packet> packets = log.all();
    // Each run counts from 1 and begins with full packets: a new worker over the plant.
    EXPECT_EQ(packets.front().sequence, 1u);
    EXPECT_EQ(channelsIn(decoder, packets.front()), 3);
  }
}

TEST(HostSessionTest, DestructorStopsARunningEmulatorAndWaitsForItsEnd) {
  PacketLog log;
  auto session = std::make_unique<HostSession>(VELQUOR_SHORT_WAIT_MODULE_PATH);
  session->prepare(VELQUOR_EXAMPLE_CONFIG, 3);
  session->start(log.handler());
  ASSERT_TRUE(log.waitFor(1, kPacketDeadline));
  const auto before = std::chrono::steady_clock::now();
  session.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, kEndDeadline);
  // The handler is never called once the session is gone. Were the run still going, the full
  // packets up to the fourth, one wait of 100 ms at most each, would come within this second.
  const std::size_t handled = log.size();
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(log.size(), handled);

  // The module was released only after its worker ended; a new session can load and run it.
  PacketLog second;
  HostSession again(VELQUOR_SHORT_WAIT_MODULE_PATH);
  again.prepare(VELQUOR_EXAMPLE_CONFIG, 3);
  again.start(second.handler());
  ASSERT_TRUE(second.waitFor(1, kPacketDeadline));
  EXPECT_EQ(channelsIn(decoderFor(3), second.all().front()), 2);
}

TEST(HostSessionTest, ASecondPreparationLeavesTheRunningWorkerOnItsPlant) {
  const PacketDecoder boilerHouse = decoderFor(1);
  const PacketDecoder mixingTank = decoderFor(3);
  PacketLog firstLog;
  PacketLog secondLog;
  HostSession first(VELQUOR_SHORT_WAIT_MODULE_PATH);
  first.prepare(VELQUOR_EXAMPLE_CONFIG, 1);
  first.start(firstLog.handler());
  ASSERT_TRUE(firstLog.waitFor(1, kPacketDeadline));

  // Preparations are module-wide: the next start, in any session, runs the mixing tank.
  first.prepare(VELQUOR_EXAMPLE_CONFIG, 3);
  HostSession second(VELQUOR_SHORT_WAIT_MODULE_PATH);
  second.start(secondLog.handler());
  ASSERT_TRUE(firstLog.waitFor(2, kPacketDeadline));
  ASSERT_TRUE(secondLog.waitFor(1, kPacketDeadline));
  first.stop();
  second.stop();
  ASSERT_TRUE(first.waitForEnd(kEndDeadline));
  ASSERT_TRUE(second.waitForEnd(kEndDeadline));

  for (const HostSession::Packet& packet : firstLog.all()) {
    SCOPED_TRACE(packet.sequence);
    // The first four packets of a run are full; a later one may draw every channel too, by
    // chance, so only its plant is checked: it decodes as the boiler house.
    if (packet.sequence <= 4) {
      EXPECT_EQ(channelsIn(boilerHouse, packet), 6);
    } else {
      EXPECT_NE(channelsIn(boilerHouse, packet), -1);
    }
    EXPECT_EQ(channelsIn(mixingTank, packet), -1);
  }
  for (const HostSession::Packet& packet : secondLog.all()) {
    SCOPED_TRACE(packet.sequence);
    if (packet.sequence <= 4) {
      EXPECT_EQ(channelsIn(mixingTank, packet), 2);
    }
    EXPECT_EQ(channelsIn(boilerHouse, packet), -1);
  }
}

TEST(HostSessionTest, AnIllegalPlantNumberAfterASuccessStillRunsTheEarlierPlant) {
  PacketLog log;
  HostSession session(VELQUOR_SHORT_WAIT_MODULE_PATH);
  session.prepare(VELQUOR_EXAMPLE_CONFIG, 2);
  EXPECT_EQ(thrownBy([&] { session.prepare(VELQUOR_EXAMPLE_CONFIG, 11); }),
            "Error: the plant number 11 is illegal\n");
  session.start(log.handler());
  ASSERT_TRUE(log.waitFor(1, kPacketDeadline));
  session.stop();
  ASSERT_TRUE(session.waitForEnd(kEndDeadline));
  EXPECT_EQ(channelsIn(decoderFor(2), log.all().front()), 3);
}

TEST(HostSessionTest, AFailingHandlerStopsTheRunAndReachesTheCaller) {
  int calls = 0;
  HostSession session(VELQUOR_SHORT_WAIT_MODULE_PATH);
  session.prepare(VELQUOR_EXAMPLE_CONFIG, 3);
  session.start([&calls](const HostSession::Packet&) {
    ++calls;
    throw std::runtime_error("disk full");
  });
  std::string failure;
  const auto deadline = std::chrono::steady_clock::now() + kPacketDeadline + kEndDeadline;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    try {
      ended = session.waitForEnd(milliseconds(100));
    } catch (const std::runtime_error& thrown) {
      failure = thrown.what();
      ended = true;
    }
  }
  ASSERT_TRUE(ended) << "the run did not end after its handler failed";
  EXPECT_EQ(failure, "disk full");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(session.isRunning());
  EXPECT_TRUE(session.waitForEnd(milliseconds(0)));  // thrown once only
}

}  // namespace
}  // namespace velquor
