// The checking module loaded with dlopen, as a logger loads the emulator: a table of hosts, each
// the test host with one fault switched on, gets exactly the id of its fault, on standard error
// and in the report; a correct host gets none in a long run on a loaded machine; and the module
// keeps the emulator's contract (texts, order, lines) over a configuration and the replay
// module's over a capture. Every run goes at VELQUOR_SPEED=max unless a test says otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "check/stderr_capture.h"
#include "support/loaded_module.h"
#include "support/scoped_environment.h"
#include "support/temp_file.h"
#include "support/test_host.h"
#include "support/waiting.h"
#include "velquor/capture.h"
#include "velquor/packet_decoder.h"
#include "velquor/plant_description.h"

namespace velquor {
namespace {

using testing::LoadedModule;
using testing::LockedCapture;
using testing::ScopedEnvironment;
using testing::StderrCapture;
using testing::TempFile;
using testing::TestHost;
using testing::thrownBy;
using testing::waitUntil;
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

const char* const kPrefix = "VelquorPlantCheck: ";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The module loaded, standard output and standard error collected, the report going to a file
// of the test's, and at most one host playing the logger.
class CheckModuleTest : public ::testing::Test {
 public:
  ~CheckModuleTest() override {
    host.reset();
    // The worker prints its last line after the promise, into out, which must outlive it.
    if (started) {
      EXPECT_TRUE(waitUntil([&] { return workerEnded(); }, milliseconds(10000)));
    }
  }

  TestHost& start(TestHost::Options options = {}) {
    started = true;
    host.emplace(std::move(options));
    module.run(&host->block());
    host->startConsuming();
    return *host;
  }

  // The summary's second line is the run's last output.
  bool summaryWritten(std::size_t runs = 1) const {
    return err.linesStartingWith(std::string(kPrefix) + "acknowledgement ").size() >= runs;
  }
  bool waitForSummary(std::size_t runs = 1) const {
    return waitUntil([&] { return summaryWritten(runs); }, milliseconds(20000));
  }
  // True once a line that begins with start has been written; false after 15 s.
  bool waitForLine(const std::string& start) const {
    return waitUntil([&] { return !err.linesStartingWith(start).empty(); }, milliseconds(15000));
  }

  std::vector<std::string> checkLines() const { return err.linesStartingWith(kPrefix); }
  // For a host whose promise says nothing: the worker's last line, after its last touch of the
  // block (the capture's lock orders the two for the sanitizers as well).
  bool workerEnded() const {
    const std::vector<std::string> lines = out.texts();
    return std::find(lines.begin(), lines.end(), "Emulator ended") != lines.end();
  }
  // The report once it holds every one of parts (a complete one unless told): the module
  // rewrites it from the preparation on and writes the summary first, so a summary seen does not
  // mean the last report in place yet. What the file holds after 10 s otherwise.
  std::string report(std::vector<std::string> parts = {"\"complete\": true"}) const {
    std::string text;
    waitUntil(
        [&] {
          text = readFile(reportFile.path());
          return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
            return text.find(part) != std::string::npos;
          });
        },
        milliseconds(10000));
    return text;
  }

  const TempFile reportFile{""};
  const ScopedEnvironment speed{"VELQUOR_SPEED", "max"};
  const ScopedEnvironment reportPath{"VELQUOR_CHECK_REPORT", reportFile.path().c_str()};
  const ScopedEnvironment timeout{"VELQUOR_CHECK_TIMEOUT", nullptr};
  LoadedModule module{VELQUOR_CHECK_MODULE_PATH};
  LockedCapture out;
  const StderrCapture err;
  std::optional<TestHost> host;
  bool started = false;
};

// One faulty host: the fault switched on, the one id it must get, and the message it must get
// (after "VelquorPlantCheck: <id>: "), with the first packet as the report must give it.
struct FaultyHost {
  const char* name;
  const char* id;
  const char* timeout;       // VELQUOR_CHECK_TIMEOUT, or null
  std::string message;       // an ECMAScript pattern
  std::int64_t firstPacket;  // -1: the number the message gives
  // Plays the host from the preparation to the run's summary.
  std::function<void(CheckModuleTest&)> play;

  friend void PrintTo(const FaultyHost& host, std::ostream* os) { *os << host.name; }
};

const std::string kReplaced =
    "; empty the vector before notifying, and notify the condition variable only to acknowledge "
    "a packet";
const std::string kStillWaiting = " of its placing, and the worker waits for it still, ";

const FaultyHost kFaultyHosts[] = {
    {"NullPromise", "promise-missing", nullptr,
     "the block's promise was null at the start, so the logger cannot learn when the worker has "
     "ended; point promise at a std::promise<int> without a value, wait on its future, and keep "
     "the block until then",
     0,
     [](CheckModuleTest& test) {
       TestHost& host = test.start(
           {.withPromise = false, .workerEnded = [&test] { return test.workerEnded(); }});
       ASSERT_TRUE(host.waitForPackets(5, milliseconds(10000)));
       ASSERT_TRUE(host.stopAndWait());
     }},
    {"SameBlockHandedInTwice", "block-in-use", nullptr,
     "RunVelquorPlantEmulator was handed the block of a worker that still runs \\(after its "
     "packet 3\\) and refused it; give every worker a block of its own, or hand this one in "
     "again once its promise holds a value",
     3,
     [](CheckModuleTest& test) {
       std::string refusal;
       TestHost& host = test.start({.onPacket = [&](std::size_t index, ControlData& control) {
         if (index == 2) refusal = thrownBy([&] { test.module.run(&control); });
       }});
       ASSERT_TRUE(host.waitForPackets(5, milliseconds(10000)));
       ASSERT_TRUE(host.stopAndWait());
       EXPECT_EQ(refusal, "Emulator already running");
     }},
    {"BytesLeftInTheVector", "packet-not-emptied", nullptr,
     "the worker was woken after packet 1 with 3 other bytes in the vector, and packet 2 "
     "replaced them" +
         kReplaced,
     1,
     [](CheckModuleTest& test) {
       TestHost& host = test.start({.leftInBuffer = {0xEE, 0xEE, 0xEE}});
       ASSERT_TRUE(host.waitForPackets(5, milliseconds(10000)));
       ASSERT_TRUE(host.stopAndWait());
     }},
    {"NotificationsForItsOwnPurposes", "packet-not-emptied", nullptr,
     "the worker was woken after packet ([0-9]+) with that packet still in the vector \\([0-9]+ "
     "bytes\\), and packet [0-9]+ replaced it" +
         kReplaced,
     -1,
     [](CheckModuleTest& test) {
       TestHost& host = test.start();
       // Another thread of the host's notifies the block's condition variable over and over; a
       // wake-up of the worker before the consumer has taken the packet loses that packet.
       std::atomic<bool> done{false};
       std::thread notifier([&] {
         while (!done.load()) {
           host.block().condition.notify_all();
           std::this_thread::sleep_for(std::chrono::microseconds(20));
         }
       });
       const bool seen = test.waitForLine("VelquorPlantCheck: packet-not-emptied");
       done.store(true);
       notifier.join();
       ASSERT_TRUE(seen);
       ASSERT_TRUE(host.stopAndWait());
     }},
    {"HoldsThePacketTooLong", "packet-not-acknowledged", "0.05",
     "packet 3 was not acknowledged within 0.05 s" + kStillWaiting +
         "as it does when the consumer is busy or blocked \\(in its own work, or holding the "
         "mutex\\), when the block was destroyed while the worker waits \\(the destructor of a "
         "std::condition_variable with a waiter blocks for good\\), or when a second thread "
         "waiting on the block's condition variable took the notification; take each packet, "
         "empty the vector and notify the condition variable, from one consumer per block, and "
         "keep the block until the promise holds its value",
     3,
     [](CheckModuleTest& test) {
       TestHost& host = test.start({.onPacket = [&](std::size_t index, ControlData&) {
         // The worker waits, as the emulator would, until the report is out.
         if (index == 2) test.waitForLine("VelquorPlantCheck: packet-not-acknowledged");
       }});
       ASSERT_TRUE(host.waitForPackets(5, milliseconds(20000)));
       ASSERT_TRUE(host.stopAndWait());
     }},
    {"StopsAcknowledgingAfterTheStop", "packet-not-acknowledged", "0.05",
     "packet 3 was not acknowledged within 0.05 s of its placing, after the stop, and the worker "
     "waits for it still, as it does when the host stopped acknowledging at the stop or "
     "destroyed the block while the worker waits \\(the destructor of a std::condition_variable "
     "with a waiter blocks for good\\); a host keeps acknowledging packets after 's', and keeps "
     "the block, until the promise holds its value",
     3,
     [](CheckModuleTest& test) {
       TestHost& host = test.start({.onPacket = [&](std::size_t index, ControlData& control) {
         if (index != 2) return;
         control.state.store('s');
         test.waitForLine("VelquorPlantCheck: packet-not-acknowledged");
       }});
       ASSERT_TRUE(host.waitForPromise(milliseconds(20000)));
       ASSERT_TRUE(host.stopAndWait());
     }},
    {"StoresALetterThatIsNoState", "state-unknown", nullptr,
     "the state read 'x' after packet 2, which the worker takes for 'r' and which does not end a "
     "pause; store only 'r', 'b' or 's'",
     2,
     [](CheckModuleTest& test) {
       TestHost& host = test.start({.onPacket = [](std::size_t index, ControlData& control) {
         if (index == 1) control.state.store('x');
         if (index == 4) control.state.store('r');
       }});
       ASSERT_TRUE(host.waitForPackets(8, milliseconds(10000)));
       ASSERT_TRUE(host.stopAndWait());
     }},
    {"StoresACodeThatIsNoState", "state-unknown", nullptr,
     "the state read the character of code 7 after packet 1, which the worker takes for 'r' and "
     "which does not end a pause; store only 'r', 'b' or 's'",
     1,
     [](CheckModuleTest& test) {
       TestHost& host = test.start({.onPacket = [](std::size_t index, ControlData& control) {
         if (index == 0) control.state.store('\a');
       }});
       ASSERT_TRUE(host.waitForPackets(4, milliseconds(10000)));
       ASSERT_TRUE(host.stopAndWait());
     }},
    {"SetsThePromiseItself", "promise-satisfied", nullptr,
     "the promise already held a value when the worker ended, after packet ([0-9]+): set_value "
     "threw, and the logger learned nothing of the end; hand in a promise without a value, a new "
     "one for every start",
     -1,
     [](CheckModuleTest& test) {
       TestHost& host = test.start({.workerEnded = [&test] { return test.workerEnded(); },
                                    .onPacket =
                                        [](std::size_t index, ControlData& control) {
                                          if (index == 1) control.promise->set_value(5);
                                        }});
       ASSERT_TRUE(host.waitForPackets(4, milliseconds(10000)));
       ASSERT_TRUE(host.stopAndWait());
       EXPECT_EQ(host.future().get(), 5);
     }},
};

class FaultyHostTest : public CheckModuleTest, public ::testing::WithParamInterface<FaultyHost> {};

TEST_P(FaultyHostTest, GetsExactlyTheIdOfItsFault) {
  const FaultyHost& faulty = GetParam();
  const ScopedEnvironment timeoutSetting("VELQUOR_CHECK_TIMEOUT", faulty.timeout);
  ASSERT_TRUE(module.loaded()) << module.error();
  module.set(VELQUOR_EXAMPLE_CONFIG, 1);
  // A promise that already held a value is found only as the worker sets it, after the summary
  // it writes before: the fault's line and the summary again follow that one.
  const bool foundAfterTheSummary = std::string(faulty.id) == "promise-satisfied";
  faulty.play(*this);
  ASSERT_TRUE(waitForSummary(foundAfterTheSummary ? 2 : 1));

  // One line for the fault, however often it was broken, then the summary's two.
  std::vector<std::string> lines = checkLines();
  ASSERT_EQ(lines.size(), foundAfterTheSummary ? 5u : 3u) << ::testing::PrintToString(lines);
  if (foundAfterTheSummary) {
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(std::string(kPrefix) + "[0-9]+ packets; no obligation broken")))
        << lines[0];
    lines.erase(lines.begin(), lines.begin() + 2);
  }
  std::smatch found;
  const std::string section = std::string(" (see docs/guide.md#") + faulty.id + ")";
  ASSERT_TRUE(std::regex_match(lines[0], found,
                               std::regex(std::string(kPrefix) + faulty.id + ": " + faulty.message +
                                          " \\(see docs/guide\\.md#" + faulty.id + "\\)")))
      << lines[0];
  const std::int64_t firstPacket =
      faulty.firstPacket >= 0 ? faulty.firstPacket : std::stoll(found[1].str());
  std::smatch summary;
  ASSERT_TRUE(std::regex_match(
      lines[1], summary,
      std::regex(std::string(kPrefix) + "([0-9]+) packets; " + faulty.id + " ([0-9]+)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(std::string(kPrefix) +
                           "acknowledgement p50 [0-9.]+ ms, p99 [0-9.]+ ms, max [0-9.]+ ms; "
                           "(stop to end [0-9.]+ ms|no stop seen before the end)")))
      << lines[2];

  // The report: the packets, and the one id with its count, first packet and message.
  const std::size_t start = std::string(kPrefix).size() + std::string(faulty.id).size() + 2;
  const std::string message = lines[0].substr(start, lines[0].size() - start - section.size());
  const std::string expected = "{\n  \"complete\": true,\n  \"packets\": " + summary[1].str() +
                               ",\n  \"broken\": [\n    {\"id\": \"" + faulty.id +
                               "\", \"count\": " + summary[2].str() +
                               ", \"first_packet\": " + std::to_string(firstPacket) +
                               ", \"message\": \"" + message + "\", \"manual\": \"docs/guide.md#" +
                               faulty.id + "\"}\n  ],\n  \"acknowledgement_ms\": {\"p50\": ";
  EXPECT_EQ(report({"\"complete\": true", "\"id\": \"" + std::string(faulty.id) + "\""})
                .substr(0, expected.size()),
            expected);
}

INSTANTIATE_TEST_SUITE_P(EachObligation, FaultyHostTest, ::testing::ValuesIn(kFaultyHosts),
                         [](const ::testing::TestParamInfo<FaultyHost>& row) {
                           return std::string(row.param.name);
                         });

// The process ends (a return from main, or exit()) while the worker runs: the module reports it
// from its unload clean-up, on standard error and in the report. The host is a child process that
// runs this test again from its start (threadsafe death tests) and exits in the middle of a run;
// the report's path is one both processes name alike.
TEST(CheckModuleEndTest, AProcessThatEndsWhileTheWorkerRunsGetsUnloadedWhileRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string reportFile = std::string(VELQUOR_TEST_OUTPUT_DIR) + "/unloaded-report.json";
  std::remove(reportFile.c_str());
  const ScopedEnvironment speed("VELQUOR_SPEED", "max");
  const ScopedEnvironment reportPath("VELQUOR_CHECK_REPORT", reportFile.c_str());
  LoadedModule module(VELQUOR_CHECK_MODULE_PATH);
  ASSERT_TRUE(module.loaded()) << module.error();
  EXPECT_EXIT(
      {
        module.set(VELQUOR_EXAMPLE_CONFIG, 1);
        // Never destroyed: the process ends under it.
        auto* const running = new TestHost();
        module.run(&running->block());
        running->startConsuming();
        if (!running->waitForPackets(3, milliseconds(10000))) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "VelquorPlantCheck: unloaded-while-running: the process ended while the worker ran, after "
      "packet [0-9]+; store 's', keep acknowledging packets and wait for the promise before the "
      "process ends or the library is unloaded \\(see docs/guide\\.md#unloaded-while-running\\)\n"
      "VelquorPlantCheck: [0-9]+ packets; "
      "unloaded-while-running 1\nVelquorPlantCheck: acknowledgement p50 [0-9.]+ ms, p99 [0-9.]+ "
      "ms, max [0-9.]+ ms; the worker had not ended");
  const std::string report = readFile(reportFile);
  EXPECT_TRUE(std::regex_search(
      report, std::regex("\"complete\": false,[\\s\\S]*\"broken\": \\[\n    \\{\"id\": "
                         "\"unloaded-while-running\", \"count\": "
                         "1, \"first_packet\": [0-9]+, \"message\": \"the process ended while "
                         "the worker ran, after packet [0-9]+; [^\"]+\", \"manual\": "
                         "\"docs/guide\\.md#unloaded-while-running\"\\}\n  \\]")))
      << report;
}

// A host that keeps its side gets no report in 10,000 packets, while every processor is kept
// busy besides, and under the sanitizers too.
TEST_F(CheckModuleTest, ACorrectHostGetsNoReportInTenThousandPacketsOnALoadedMachine) {
  ASSERT_TRUE(module.loaded()) << module.error();
  module.set(VELQUOR_EXAMPLE_CONFIG, 1);
  std::atomic<bool> done{false};
  std::vector<std::thread> load;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
    load.emplace_back([&done] {
      volatile std::uint64_t spin = 0;
      while (!done.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
  TestHost& running = start({.deadline = milliseconds(600000)});
  const bool arrived = running.waitForPackets(10000, milliseconds(300000));
  done.store(true);
  for (std::thread& thread : load) thread.join();
  ASSERT_TRUE(arrived) << running.packetCount() << " packets";
  ASSERT_TRUE(running.stopAndWait());
  ASSERT_TRUE(waitForSummary());

  const std::vector<std::string> lines = checkLines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  const std::string packets = std::to_string(running.packetCount());
  EXPECT_EQ(lines[0], std::string(kPrefix) + packets + " packets; no obligation broken");
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(std::string(kPrefix) +
                           "acknowledgement p50 [0-9.]+ ms, p99 [0-9.]+ ms, max [0-9.]+ ms; stop "
                           "to end [0-9.]+ ms")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(
      report(), std::regex("\\{\n  \"complete\": true,\n  \"packets\": " + packets +
                           ",\n  \"broken\": \\[\\],\n  \"acknowledgement_ms\": \\{\"p50\": "
                           "[0-9.]+, \"p99\": [0-9.]+, \"max\": [0-9.]+\\}\n\\}\n")))
      << report();
}

// A FIFO cannot be replaced: every report written would follow the one before, so it gets only
// the reports of the ends, one per run here, and none of the preparation's or the start's.
TEST_F(CheckModuleTest, AFifoGetsOnlyTheReportOfTheEnd) {
  ASSERT_TRUE(module.loaded()) << module.error();
  char pattern[] = "/tmp/velquor-check-fifo-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  const std::string fifo = folder + "/report";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const ScopedEnvironment toFifo("VELQUOR_CHECK_REPORT", fifo.c_str());
  module.set(VELQUOR_EXAMPLE_CONFIG, 1);
  TestHost& running = start({.leftInBuffer = {0xEE}});
  ASSERT_TRUE(running.waitForPackets(3, milliseconds(10000)));
  ASSERT_TRUE(running.stopAndWait());
  ASSERT_TRUE(waitForSummary());
  std::string got;
  waitUntil(
      [&] {
        char piece[4096];
        for (ssize_t n; (n = ::read(reader, piece, sizeof piece)) > 0;) {
          got.append(piece, static_cast<std::size_t>(n));
        }
        return got.size() > 3 && got.compare(got.size() - 3, 3, "\n}\n") == 0;
      },
      milliseconds(10000));
  ::close(reader);
  std::remove(fifo.c_str());
  ::rmdir(folder.c_str());
  EXPECT_EQ(got.rfind("{\n  \"complete\": true,", 0), 0u) << got;
  // One report: no second "complete" after the first.
  EXPECT_EQ(got.find("\"complete\"", got.find("\"complete\"") + 1), std::string::npos) << got;
  EXPECT_NE(got.find("\"id\": \"packet-not-emptied\""), std::string::npos) << got;
}

// A consumer that reads the packet again and again without emptying the vector, notifying each
// time, in a loop that holds the mutex, keeps the worker from its wake-up until the loop ends;
// when the stop is stored before the worker gets the mutex, the worker wakes to 's' with its
// packet still there, as after a stop's notification, and sees nothing amiss. What tells it then
// is the count: the summary and the report give the packets placed, fewer than the logger
// counted.
TEST_F(CheckModuleTest, AConsumerThatReadsOnePacketAgainIsToldByThePacketsPlaced) {
  ASSERT_TRUE(module.loaded()) << module.error();
  module.set(VELQUOR_EXAMPLE_CONFIG, 1);
  std::vector<unsigned char> buffer;
  std::promise<int> promise;
  const std::future<int> ended = promise.get_future();
  ControlData control;
  control.buffer = &buffer;
  control.promise = &promise;
  module.run(&control);
  int counted = 0;
  {
    std::unique_lock<std::mutex> lock(control.mutex);
    while (counted < 20) {
      control.condition.wait(lock, [&] { return !buffer.empty(); });
      ++counted;
      control.condition.notify_one();
    }
  }
  control.state.store('s');
  while (ended.wait_for(milliseconds(1)) != std::future_status::ready) {
    const std::lock_guard<std::mutex> guard(control.mutex);
    if (!buffer.empty()) {
      buffer.clear();
      control.condition.notify_one();
    }
  }
  ASSERT_TRUE(waitForSummary());
  ASSERT_TRUE(waitUntil([&] { return workerEnded(); }, milliseconds(10000)));

  std::smatch summary;
  const std::vector<std::string> lines = checkLines();
  ASSERT_TRUE(
      std::regex_match(lines.at(lines.size() - 2), summary,
                       std::regex(std::string(kPrefix) + "([0-9]+) packets?; (no obligation broken|"
                                                         "packet-not-emptied [0-9]+)")))
      << ::testing::PrintToString(lines);
  const int placed = std::stoi(summary[1].str());
  // Named only when the worker got the mutex before the stop: then it placed a second packet.
  EXPECT_EQ(placed == 1, summary[2].str() == "no obligation broken") << lines.at(0);
  EXPECT_LT(placed, counted);
  EXPECT_NE(report().find("\"packets\": " + summary[1].str() + ",\n"), std::string::npos)
      << report();
}

// Over a configuration the module is the emulator to the host: the same lines and texts, and at
// max its packets are the emulator's (the first four full, then subsets), each build seeded from
// its own virtual second, so they are not all alike.
TEST_F(CheckModuleTest, KeepsTheEmulatorsTextsAndAtMaxSendsItsPackets) {
  ASSERT_TRUE(module.loaded()) << module.error();
  LoadedModule emulator(VELQUOR_MODULE_PATH);
  ASSERT_TRUE(emulator.loaded()) << emulator.error();

  const TempFile broken(R"({"Plants": {"Number of plants": 1, "Descriptions": [)");
  struct Case {
    std::string file;
    std::int32_t plant;
  };
  const Case cases[] = {{VELQUOR_EXAMPLE_CONFIG, 1},
                        {VELQUOR_EXAMPLE_CONFIG, 11},
                        {VELQUOR_EXAMPLE_CONFIG, 9},
                        {broken.path(), 1},
                        {"/nonexistent/plants.json", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " plant " + std::to_string(c.plant));
    out.forget();
    const std::string emulatorText = thrownBy([&] { emulator.set(c.file, c.plant); });
    const std::vector<std::string> emulatorLines = out.texts();
    out.forget();
    EXPECT_EQ(thrownBy([&] { module.set(c.file, c.plant); }), emulatorText);
    EXPECT_EQ(out.texts(), emulatorLines);
  }

  // The start's checks, in their order, over the failed preparation and then a good one.
  TestHost idle;
  EXPECT_EQ(thrownBy([&] { module.run(&idle.block()); }), "Emulator not prepared");
  module.set(VELQUOR_EXAMPLE_CONFIG, 1);
  std::vector<unsigned char> full = {1};
  ControlData noBuffer;
  ControlData notEmpty;
  notEmpty.buffer = &full;
  notEmpty.state.store('b');
  ControlData stopped;
  std::vector<unsigned char> empty;
  stopped.buffer = &empty;
  stopped.state.store('s');
  EXPECT_EQ(thrownBy([&] { module.run(nullptr); }), "Control data structure is missing");
  EXPECT_EQ(thrownBy([&] { module.run(&noBuffer); }), "Memory for buffer is not allocated");
  EXPECT_EQ(thrownBy([&] { module.run(&notEmpty); }), "Buffer is not empty");
  EXPECT_EQ(thrownBy([&] { module.run(&stopped); }), "State is not 'r'");

  out.forget();
  TestHost& running = start();
  ASSERT_TRUE(running.waitForPackets(12, milliseconds(10000)));
  ASSERT_TRUE(running.stopAndWait());
  ASSERT_TRUE(waitForSummary());
  EXPECT_EQ(out.texts(), (std::vector<std::string>{"DLL starts to run", "Emulator ended"}));

  const PacketDecoder decoder(loadPlantDescription(VELQUOR_EXAMPLE_CONFIG, 1));
  const std::vector<Bytes> packets = running.packets();
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const DecodedPacket decoded = decoder.decode(packets[i]);
    if (i < 4) {
      EXPECT_EQ(packets[i].size(), 650u);
      EXPECT_EQ(decoded.channels.size(), 6u);
    } else {
      EXPECT_LT(packets[i].size(), 650u);
      if (packets[i] != packets[i - 1]) ++distinct;
    }
  }
  EXPECT_GE(distinct, 4u);
}

// Over a capture the module is the replay module: the recorded bytes in order, its lines, its
// refusals; at max they come at once.
TEST_F(CheckModuleTest, PlaysACaptureAsTheReplayModuleDoes) {
  ASSERT_TRUE(module.loaded()) << module.error();
  PlantDescription plant("Replayed");
  plant.addChannel("Boiler");
  plant.addPoint("L1", "Level", 0.0, 100.0);
  const std::vector<Bytes> recorded = {{0x05, 0, 0, 0, 0xAA}, {0x06, 0, 0, 0, 0xBB, 0xCC}};
  const TempFile capture("");
  {
    CaptureWriter writer(capture.path(), 2, plant);
    writer.write(1734000000000000000, recorded[0].data(), recorded[0].size());
    writer.write(1734000030000000000, recorded[1].data(), recorded[1].size());
  }
  const TempFile future(std::string("VQCAPT\r\n\x09\0\0\0", 12));
  const TempFile shortText("VQ");
  LoadedModule emulator(VELQUOR_MODULE_PATH);
  ASSERT_TRUE(emulator.loaded()) << emulator.error();
  EXPECT_EQ(thrownBy([&] { module.set(capture.path(), 3); }),
            "Error: " + capture.path() + " was recorded from plant 2, not plant 3\n");
  EXPECT_EQ(thrownBy([&] { module.set(future.path(), 2); }),
            "Error: " + future.path() +
                ": capture format version 9 is not supported; this build reads version 1\n");
  // Not the whole signature: a configuration, which the emulator refuses in its words.
  EXPECT_EQ(thrownBy([&] { module.set(shortText.path(), 1); }),
            thrownBy([&] { emulator.set(shortText.path(), 1); }));

  out.forget();
  module.set(capture.path(), 2);
  // 30 s apart as recorded; no time at all at max.
  TestHost& running = start();
  ASSERT_TRUE(running.waitForPackets(2, milliseconds(5000)));
  ASSERT_TRUE(running.stopAndWait());
  ASSERT_TRUE(waitForSummary());
  EXPECT_EQ(running.packets(), recorded);
  EXPECT_EQ(out.texts(), (std::vector<std::string>{
                             "SetVelquorPlantEmulator started",
                             "Replaying " + capture.path() + ": plant 2, 2 packets",
                             "DLL starts to run",
                             "Emulator ended",
                         }));
  EXPECT_EQ(checkLines().at(0), std::string(kPrefix) + "2 packets; no obligation broken");
}

// The preparation refuses a setting it cannot use, in one line naming the variable and the
// value, and then nothing is prepared.
TEST_F(CheckModuleTest, RefusesASettingItCannotUseInOneLine) {
  ASSERT_TRUE(module.loaded()) << module.error();
  struct Case {
    const char* variable;
    const char* value;
    std::string message;
  };
  const std::string kIds =
      "promise-missing, block-in-use, packet-not-emptied, packet-not-acknowledged, state-unknown, "
      "unloaded-while-running, promise-satisfied";
  const Case cases[] = {
      {"VELQUOR_SPEED", "fast",
       "Error: VELQUOR_SPEED is 'fast': not recorded, max or a factor above 0\n"},
      {"VELQUOR_SPEED", "1e-300",
       "Error: VELQUOR_SPEED is '1e-300': a factor this small would make a wait of 3000 ms "
       "longer than a duration holds\n"},
      {"VELQUOR_SPEED", "2\nx",
       "Error: VELQUOR_SPEED is '2\\x0Ax': not recorded, max or a factor above 0\n"},
      // The watch thread looks every 10 ms: a shorter timeout could not be kept to.
      {"VELQUOR_CHECK_TIMEOUT", "1e-300",
       "Error: VELQUOR_CHECK_TIMEOUT is '1e-300': below 0.01, the smallest it accepts: the module "
       "looks every 10 ms\n"},
      {"VELQUOR_CHECK_TIMEOUT", "0.0099",
       "Error: VELQUOR_CHECK_TIMEOUT is '0.0099': below 0.01, the smallest it accepts: the module "
       "looks every 10 ms\n"},
      {"VELQUOR_CHECK_TIMEOUT", "0",
       "Error: VELQUOR_CHECK_TIMEOUT is '0': not a number of seconds above 0 that a duration "
       "holds\n"},
      {"VELQUOR_CHECK_TIMEOUT", "1e10",
       "Error: VELQUOR_CHECK_TIMEOUT is '1e10': not a number of seconds above 0 that a duration "
       "holds\n"},
      {"VELQUOR_CHECK_TIMEOUT", "ten",
       "Error: VELQUOR_CHECK_TIMEOUT is 'ten': not a number of seconds above 0 that a duration "
       "holds\n"},
      {"VELQUOR_CHECK_TIMEOUT", "0.5\r\n",
       "Error: VELQUOR_CHECK_TIMEOUT is '0.5\\x0D\\x0A': not a number of seconds above 0 that a "
       "duration "
       "holds\n"},
      {"VELQUOR_CHECK_REPORT", "", "Error: VELQUOR_CHECK_REPORT is '': it names no file\n"},
      {"VELQUOR_CHECK_IGNORE", "packet-not-emtied",
       "Error: VELQUOR_CHECK_IGNORE is 'packet-not-emtied': 'packet-not-emtied' is no id; the ids "
       "are " +
           kIds + "\n"},
      // The list is named whole, the id that is none on its own.
      {"VELQUOR_CHECK_IGNORE", "state-unknown,Block-In-Use\n",
       "Error: VELQUOR_CHECK_IGNORE is 'state-unknown,Block-In-Use\\x0A': 'Block-In-Use\\x0A' is "
       "no id; the ids are " +
           kIds + "\n"},
      {"VELQUOR_CHECK_IGNORE", "state-unknown,",
       "Error: VELQUOR_CHECK_IGNORE is 'state-unknown,': an id is empty; the ids are " + kIds +
           "\n"},
      {"VELQUOR_CHECK_IGNORE", "state-unknown packet-not-emptied",
       "Error: VELQUOR_CHECK_IGNORE is 'state-unknown packet-not-emptied': 'state-unknown "
       "packet-not-emptied' is no id; the ids are " +
           kIds + "\n"},
      {"VELQUOR_CHECK_ACTION", "Abort",
       "Error: VELQUOR_CHECK_ACTION is 'Abort': not report or abort\n"},
      {"VELQUOR_CHECK_ACTION", "", "Error: VELQUOR_CHECK_ACTION is '': not report or abort\n"},
      {"VELQUOR_CHECK_JUNIT", "", "Error: VELQUOR_CHECK_JUNIT is '': it names no file\n"},
      {"VELQUOR_CHECK_JUNIT", "/nonexistent/junit.xml",
       "Error: VELQUOR_CHECK_JUNIT: cannot write the JUnit report '/nonexistent/junit.xml': "
       "cannot create a temporary file in '/nonexistent': No such file or directory\n"},
      // A report that cannot be written now would say nothing at the end either.
      {"VELQUOR_CHECK_REPORT", "/nonexistent/report.json",
       "Error: VELQUOR_CHECK_REPORT: cannot write the report '/nonexistent/report.json': cannot "
       "create a temporary file in '/nonexistent': No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ScopedEnvironment setting(c.variable, c.value);
    EXPECT_EQ(thrownBy([&] { module.set(VELQUOR_EXAMPLE_CONFIG, 1); }), c.message);
    TestHost idle;
    EXPECT_EQ(thrownBy([&] { module.run(&idle.block()); }), "Emulator not prepared");
  }
  // The watch interval itself is the smallest timeout taken; every id may be ignored, and none.
  const ScopedEnvironment smallest("VELQUOR_CHECK_TIMEOUT", "0.01");
  EXPECT_EQ(thrownBy([&] { module.set(VELQUOR_EXAMPLE_CONFIG, 1); }), "<nothing thrown>");
  for (const char* ignored : {"", "promise-satisfied",
                              "promise-missing,block-in-use,packet-not-emptied,packet-not-"
                              "acknowledged,state-unknown,unloaded-while-running,promise-"
                              "satisfied,state-unknown"}) {
    SCOPED_TRACE(ignored);
    const ScopedEnvironment ignoring("VELQUOR_CHECK_IGNORE", ignored);
    const ScopedEnvironment reporting("VELQUOR_CHECK_ACTION", "report");
    EXPECT_EQ(thrownBy([&] { module.set(VELQUOR_EXAMPLE_CONFIG, 1); }), "<nothing thrown>");
  }
}

// The preparation replaces an earlier run's report at once with one that says the run has not
// ended; a report that can no longer be written later is said on standard error with the
// system's reason, and the run is not disturbed.
TEST_F(CheckModuleTest, ReplacesAnEarlierReportAtOnceAndSaysALaterFailure) {
  ASSERT_TRUE(module.loaded()) << module.error();
  char pattern[] = "/tmp/velquor-check-report-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  const std::string path = folder + "/report.json";
  const std::string clean =
      "{\n  \"complete\": true,\n  \"packets\": 9,\n  \"broken\": [],\n  \"acknowledgement_ms\": "
      "{\"p50\": 0.010, \"p99\": 0.020, \"max\": 0.030}\n}\n";
  std::ofstream(path) << clean;
  const ScopedEnvironment inFolder("VELQUOR_CHECK_REPORT", path.c_str());
  module.set(VELQUOR_EXAMPLE_CONFIG, 1);
  const std::string prepared = readFile(path);
  EXPECT_NE(prepared, clean);
  EXPECT_EQ(prepared.rfind("{\n  \"complete\": false,\n  \"packets\": ", 0), 0u) << prepared;

  TestHost& running = start();
  ASSERT_TRUE(running.waitForPackets(3, milliseconds(10000)));
  ASSERT_EQ(std::remove(path.c_str()), 0);
  ASSERT_EQ(::rmdir(folder.c_str()), 0);
  ASSERT_TRUE(running.stopAndWait());
  ASSERT_TRUE(waitUntil([&] { return checkLines().size() == 3; }, milliseconds(10000)));
  EXPECT_EQ(checkLines().at(2), "VelquorPlantCheck: cannot write the report '" + path +
                                    "': cannot create a temporary file in '" + folder +
                                    "': No such file or directory");
}

}  // namespace
}  // namespace velquor
