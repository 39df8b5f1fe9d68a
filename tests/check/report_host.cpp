// report_host MODULE CONFIG FAULT [THEN]: a small logger (the test host) that breaks one
// obligation of the hand-off, or none, over plant 1 of CONFIG with the checking module MODULE, so
// that a test can read the report the module writes (VELQUOR_CHECK_REPORT) as a logger's CI would.
//
// FAULT: none, promise-missing, block-in-use, packet-not-emptied, packet-not-acknowledged (after
// the stop; give VELQUOR_CHECK_TIMEOUT well below 2), state-unknown (the state '"'),
// unloaded-while-running (the process exits during the run) or promise-satisfied.
// THEN: what the host does once the fault is behind it, instead of stopping and waiting:
//   exit-at-promise  stops, and a thread that waits on the future ends the process with _exit(0)
//                    the moment the promise holds, as the contract allows (not with the faults
//                    that leave the promise null or set it themselves);
//   hang             writes "report_host: hanging" on standard error and never ends, for a test
//                    to kill it; with packet-not-acknowledged the consumer itself hangs, holding
//                    the packet, without a stop.
// Exit status 0 once the run has ended; 1 when the module refuses or the run does not end; 2 on
// a bad command line.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/loaded_module.h"
#include "support/test_host.h"
#include "support/waiting.h"

namespace {

using std::chrono::milliseconds;
using velquor::testing::LoadedModule;
using velquor::testing::LockedCapture;
using velquor::testing::TestHost;

const char* const kFaults[] = {
    "none",
    "promise-missing",
    "block-in-use",
    "packet-not-emptied",
    "packet-not-acknowledged",
    "state-unknown",
    "unloaded-while-running",
    "promise-satisfied",
};

int run(const char* modulePath, const char* config, const std::string& fault,
        const std::string& then) {
  LoadedModule module(modulePath);
  if (!module.loaded()) {
    std::fprintf(stderr, "report_host: %s", module.error().c_str());
    return 1;
  }
  // The module's lines; "Emulator ended" is its last touch of the block.
  const LockedCapture out;
  const auto ended = [&out] {
    const std::vector<std::string> lines = out.texts();
    return std::find(lines.begin(), lines.end(), "Emulator ended") != lines.end();
  };
  module.set(config, 1);

  TestHost::Options options;
  if (fault == "promise-missing" || fault == "promise-satisfied") options.workerEnded = ended;
  if (fault == "promise-missing") options.withPromise = false;
  if (fault == "packet-not-emptied") options.leftInBuffer = {0xEE, 0xEE};
  options.onPacket = [&](std::size_t index, ControlData& control) {
    if (index != 2) return;
    if (fault == "block-in-use") {
      try {
        module.run(&control);
      } catch (const std::exception&) {
      }
    } else if (fault == "packet-not-acknowledged") {
      // Hanging, the consumer never acknowledges the packet, nor stops the run.
      while (then == "hang") std::this_thread::sleep_for(std::chrono::hours(1));
      control.state.store('s');
      // Far past the timeout, so that the module's watch sees it even on a busy machine.
      std::this_thread::sleep_for(milliseconds(2000));
    } else if (fault == "state-unknown") {
      control.state.store('"');
    } else if (fault == "promise-satisfied") {
      control.promise->set_value(2);
    }
  };
  // Left to the end of the process when it exits during the run.
  auto host = std::make_unique<TestHost>(std::move(options));
  module.run(&host->block());
  host->startConsuming();
  if (!host->waitForPackets(fault == "packet-not-acknowledged" ? 3 : 8, milliseconds(20000))) {
    std::fputs("report_host: too few packets\n", stderr);
    return 1;
  }
  if (fault == "unloaded-while-running") std::exit(0);
  if (then == "hang") {
    std::fputs("report_host: hanging\n", stderr);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (then == "exit-at-promise") {
    // Left running to the end of the process; the host's future is its own copy.
    std::thread([ended = host->future()] {
      ended.wait();
      ::_exit(0);
    }).detach();
  }
  if (fault == "state-unknown") host->block().state.store('r');
  // The worker prints its last line after the promise, into out, which must outlive it.
  if (!host->stopAndWait() || !velquor::testing::waitUntil(ended, milliseconds(10000))) {
    std::fputs("report_host: the worker did not end\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string then = argc == 5 ? argv[4] : "";
  const bool noPromiseToWaitFor =
      then == "exit-at-promise" &&
      (argv[3] == std::string("promise-missing") || argv[3] == std::string("promise-satisfied"));
  if (argc < 4 || argc > 5 || (argc == 5 && then != "exit-at-promise" && then != "hang") ||
      noPromiseToWaitFor ||
      std::find_if(std::begin(kFaults), std::end(kFaults), [&](const char* fault) {
        return argv[3] == std::string(fault);
      }) == std::end(kFaults)) {
    std::fputs("usage: report_host MODULE CONFIG FAULT [exit-at-promise|hang]\n", stderr);
    return 2;
  }
  try {
    return run(argv[1], argv[2], argv[3], then);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "report_host: %s\n", failure.what());
    return 1;
  }
}
