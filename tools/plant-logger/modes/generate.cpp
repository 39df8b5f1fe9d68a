#include "modes/generate.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "config/controller.h"
#include "emulation/packet_schedule.h"
#include "format/wire_format.h"
#include "host/record_writer.h"
#include "host/replaced_file.h"
#include "host/text.h"
#include "modes/configuration.h"
#include "modes/generate_scenario.h"
#include "modes/options.h"
#include "output/output.h"
#include "output/stop_signals.h"
#include "result.h"
#include "velquor/plant_description.h"

namespace velquor::logger {

namespace {

// How many packets come between two looks at the stop flag: often enough that Ctrl-C ends a large
// run at once, seldom enough to cost nothing.
constexpr std::uint64_t kStopCheckInterval = 4096;

std::atomic<int> receivedSignal{0};

extern "C" void onStopSignal(int signalNumber) { receivedSignal.store(signalNumber); }

std::string packets(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " packet" : " packets");
}

// The module's preparation of plant from configuration: its lines go to standard output (which
// RecordOutput has pointed at standard error); a refusal fails with its text and plant-logger's
// explanation.
Status prepare(Controller& controller, const std::string& configuration, std::int32_t plant) {
  if (Status readable = checkBeforeReading(configuration); !readable.ok()) return readable;
  if (controller.prepare()) return {};
  return moduleRefusal(controller.getErrorStream().str(), configuration, plant);
}

const char* signalWords(int signalNumber) {
  if (signalNumber == SIGHUP) return "hung up";
  return signalNumber == SIGINT ? "interrupted" : "terminated";
}

}  // namespace

GeneratedPackets writePackets(Plant& plant, std::int64_t start, std::uint64_t count,
                              CaptureWriter& capture, const std::atomic<int>& stop) {
  PacketSchedule<VirtualClock> schedule(plant, VirtualClock(start));
  GeneratedPackets written;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed) != 0) break;
    const std::span<const unsigned char> packet = schedule.next();
    // The host acknowledges at once, so the packet arrives as it is built, right after its wait.
    const std::int64_t receivedAt = schedule.getClock().getTime();
    capture.write(receivedAt, packet.data(), packet.size());
    if (written.packets == 0) written.first = receivedAt;
    written.last = receivedAt;
    ++written.packets;
    written.bytes += packet.size();
  }
  return written;
}

namespace {

// The whole mode: its last line on success, or the failure that ended it. A signal ends it as a
// failure too, with the status 128 and the signal's number.
Result<std::string> generate(const GenerateOptions& options) {
  // "-" is standard output, which RecordOutput keeps aside from the module's lines: a pipe to a
  // replay, or a file the shell opened, written directly as a FIFO is.
  const bool toStandardOutput = options.record == "-";
  const std::string record = toStandardOutput ? std::string("standard output") : options.record;

  // The module's preparation prints to standard output; that goes to standard error (or nowhere
  // when quiet), as in a live run. Nothing else is written to standard output.
  RecordOutput output(options.quiet);
  const std::string configuration =
      options.config.empty() ? defaultConfiguration() : options.config;
  if (Status notGuarded = output.checkNotGuarded(toStandardOutput ? "/dev/stdout" : options.record,
                                                 {{configuration, "configuration file"}});
      !notGuarded.ok()) {
    return notGuarded.getFailure();
  }

  Controller controller(configuration, options.plant - 1);
  if (Status prepared = prepare(controller, configuration, options.plant); !prepared.ok()) {
    return prepared.getFailure();
  }
  const Result<PlantDescription> description = readPreparedPlant(configuration, options.plant);
  if (!description.ok()) return description.getFailure();
  std::optional<FaultInjector> faults;
  if (!options.scenario.empty()) {
    Result<Scenario> scenario =
        readScenarioFile(options.scenario, description.getValue(), PacketOrigin::plant);
    if (!scenario.ok()) {
      return fail("plant-logger: " +
                  replaceAll(scenario.getFailure().text, "\n", "\nplant-logger: "));
    }
    faults.emplace(std::move(scenario.getValue()), description.getValue());
  }

  // From here until the capture is whole or removed, a signal only asks the loop to stop.
  // No SA_RESTART: a wait for a FIFO's reader returns at once to look at the flag.
  const StopSignals stopSignals(&onStopSignal, 0);
  // A FIFO without a reader is waited for until one comes or a signal ends the wait.
  FileReplacement file;
  if (toStandardOutput) {
    if (::isatty(output.standardDescriptor()) == 1) {
      return fail(
          "plant-logger: --record -: standard output is a terminal; a capture is binary: pipe it "
          "(| plant-logger replay -) or name a file");
    }
  } else if (const Status opened = file.open(record,
                                             [] {
                                               ::poll(nullptr, 0, 100);
                                               return receivedSignal.load() == 0;
                                             });
             !opened.ok()) {
    if (const int signalNumber = receivedSignal.load(); signalNumber != 0) {
      return Failure{128 + signalNumber, std::string("plant-logger: ") + signalWords(signalNumber) +
                                             " while waiting for a reader of " + record};
    }
    return fail("plant-logger: cannot write the capture to " + record + ": " +
                opened.getFailure().text);
  }
  const bool replacing = !toStandardOutput && !file.writesDirectly();
  GeneratedPackets written;
  try {
    CaptureWriter capture(toStandardOutput ? output.standardDescriptor() : file.descriptor(),
                          record, options.plant, description.getValue());
    written = faults.has_value()
                  ? writeScenarioPackets(*controller.getPlant(), options.start, options.count,
                                         capture, receivedSignal, *faults)
                  : writePackets(*controller.getPlant(), options.start, options.count, capture,
                                 receivedSignal);
    capture.close();
  } catch (const std::exception& failure) {
    file.discard();
    return fail(std::string("plant-logger: ") + failure.what());
  }
  if (const int signalNumber = receivedSignal.load(); signalNumber != 0) {
    file.discard();
    return Failure{128 + signalNumber, std::string("plant-logger: ") + signalWords(signalNumber) +
                                           " after " + packets(written.packets) + "; " +
                                           (replacing ? "no capture written to " + record
                                                      : "the capture is cut short")};
  }
  if (const Status closed = file.close(); !closed.ok()) {
    return fail("plant-logger: cannot finish the capture " + record + ": " +
                closed.getFailure().text);
  }
  return (faults.has_value() ? describeFaultCounts(*faults) : std::string()) +
         "plant-logger: " + packets(written.packets) + ", " + std::to_string(written.bytes) +
         " bytes, received " + formatTime(fromCaptureTime(written.first)) + " to " +
         formatTime(fromCaptureTime(written.last)) + ", written to " + record;
}

}  // namespace

int generateCapture(const GenerateOptions& options) {
  const Result<std::string> generated = generate(options);
  if (!generated.ok()) return report(generated.getFailure());
  printLine(generated.getValue());
  return 0;
}

}  // namespace velquor::logger
