#include "run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "configuration.h"
#include "console.h"
#include "hex_record.h"
#include "output.h"
#include "point_statistics.h"
#include "record_writer.h"
#include "session.h"
#include "statistics.h"
#include "velquor/capture.h"
#include "velquor/host_session.h"
#include "velquor/packet_decoder.h"
#include "velquor/plant_description.h"

namespace velquor::logger {

namespace {

using Clock = std::chrono::steady_clock;

// How often the main thread looks at the end of the run, the deadline, the console and the
// reader of the records.
constexpr std::chrono::milliseconds kMainLoopInterval{100};

std::size_t valueCount(const DecodedPacket& packet) {
  std::size_t values = 0;
  for (const DecodedChannel& channel : packet.channels) values += channel.points.size();
  return values;
}

void printLine(const std::string& line) { std::cerr << line << std::endl; }

// Why the run stops, as far as the exit status cares; the first reason wins.
enum class StopReason { none, asked, signalled, outputFailed, brokenPipe };

// One run, step by step: openModule, prepare, setUpOutput, start, watch, summarise. A step that
// fails prints its reason on standard error and gives the exit status; the run ends there.
//
// Threads: the main thread runs the steps; onPacket runs on the session's consumer thread from
// start until waitForEnd has returned true, and touches only the members marked for it.
class LiveRun {
 public:
  explicit LiveRun(const LoggerOptions& options)
      : options(options), configuration(configurationOf(options)), output(options.quiet) {}
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  int run() {
    int status = 0;
    if (!openModule(status) || !prepare(status) || !setUpOutput(status) || !start(status) ||
        !watch(status)) {
      return status;
    }
    return summarise();
  }

 private:
  bool openModule(int& status);
  bool prepare(int& status);
  bool setUpOutput(int& status);
  bool start(int& status);
  // Follows the console, the deadline and the reader of the records until the run has ended.
  bool watch(int& status);
  int summarise();

  void onPacket(const HostSession::Packet& packet);
  void handle(ConsoleEvent event);
  void requestStop(StopReason reason, const char* notice);
  std::vector<GuardedFile> guardedFiles() const;

  const LoggerOptions& options;
  const std::string configuration;
  // Takes standard output for the records first of all, before the module can print.
  RecordOutput output;
  // Signals and keys from just before the start to the end of the run. Until then SIGINT and
  // SIGTERM keep their default actions: no worker runs that would need stopping, and opening a
  // FIFO as the output waits for a reader in a way that only a signal's default action ends.
  std::optional<Console> console;
  std::unique_ptr<HostSession> session;
  // Built by prepare; read-only from then on, by onPacket too.
  std::optional<PacketDecoder> decoder;
  std::optional<RecordWriter> writer;

  // Guards statistics: onPacket adds packets, the main thread pauses and resumes.
  std::mutex statisticsMutex;
  RunStatistics statistics;

  // --record and --stats, made by setUpOutput; onPacket's own until waitForEnd has returned true.
  std::optional<CaptureWriter> capture;
  bool captureFailed = false;
  std::optional<PointStatistics> points;

  // onPacket's own until waitForEnd has returned true; output's writes belong to it too.
  std::uint64_t undecodable = 0;
  // Set by onPacket when the run has what it asked for or cannot go on writing, so that the
  // packets still acknowledged after the stop are not logged.
  std::atomic<bool> enough{false};
  std::atomic<bool> countReached{false};

  // Main thread only.
  StopReason stopReason = StopReason::none;
  int stopSignal = 0;
};

std::vector<GuardedFile> LiveRun::guardedFiles() const {
  return {{configuration, "configuration file"}, {session->getLibraryPath(), "module"}};
}

bool LiveRun::openModule(int& status) {
  session = openSession(options);
  if (session == nullptr) {
    status = kExitFailure;
    return false;
  }
  // Before the module has read or written anything.
  const std::string refusal = output.refuseOverwriting(options.output, guardedFiles());
  if (!refusal.empty()) {
    printLine(refusal);
    status = kExitUsage;
    return false;
  }
  return true;
}

bool LiveRun::prepare(int& status) {
  status = kExitFailure;
  const std::string refusal = refuseBeforeReading(configuration);
  if (!refusal.empty()) {
    printLine(refusal);
    return false;
  }
  try {
    session->prepare(configuration, options.plant);
  } catch (const std::exception& failure) {
    printFailure(failure);
    for (const std::string& line : explainRefusal(configuration, options.plant)) printLine(line);
    return false;
  }
  PlantDescription description;
  if (const auto failure = readPlantOf(configuration, options.plant, description)) {
    printLine(failure->fileUnreadable
                  ? "plant-logger: " + failure->what
                  : "plant-logger: prepared by the module, but plant-logger cannot read plant " +
                        std::to_string(options.plant) + " of " + configuration + ": " +
                        failure->what);
    return false;
  }
  decoder.emplace(std::move(description));
  writer.emplace(options.format, decoder->getDescription());
  return true;
}

bool LiveRun::setUpOutput(int& status) {
  std::string error;
  bool refused = false;
  if (!output.open(options.output, guardedFiles(), error, refused)) {
    printLine(error);
    status = refused ? kExitUsage : kExitFailure;
    return false;
  }
  // A reader already gone (| head that ended during the preparation): no worker runs yet, so
  // there is nothing to stop.
  if (output.readerGone()) endWithBrokenPipe();
  if (!output.write(writer->header())) {
    if (!output.brokenPipe()) printLine(output.writeError());
    if (output.brokenPipe()) endWithBrokenPipe();  // no worker runs yet
    status = kExitFailure;
    return false;
  }
  if (options.stats) points.emplace(decoder->getDescription());
  if (options.record.empty()) return true;
  std::vector<GuardedFile> guarded = guardedFiles();
  if (!options.output.empty() && options.output != "-")
    guarded.push_back({options.output, "output"});
  const std::string refusal = output.refuseOverwriting(options.record, guarded);
  if (!refusal.empty()) {
    printLine(refusal);
    status = kExitUsage;
    return false;
  }
  try {
    capture.emplace(options.record, options.plant, decoder->getDescription());
  } catch (const CaptureError& failure) {
    printLine(std::string("plant-logger: ") + failure.what());
    status = kExitFailure;
    return false;
  }
  return true;
}

bool LiveRun::start(int& status) {
  console.emplace();
  try {
    session->start([this](const HostSession::Packet& packet) { onPacket(packet); });
  } catch (const std::exception& failure) {
    printFailure(failure);
    status = kExitFailure;
    return false;
  }
  if (console->readsTerminal()) {
    printLine("plant-logger: keys: p pause, r resume, q stop");
  }
  return true;
}

void LiveRun::onPacket(const HostSession::Packet& packet) {
  if (enough.load()) return;  // arrived after the stop; acknowledged, not logged
  DecodedPacket decoded;
  bool written = true;
  // The exact bytes, decodable or not, before anything else can stop the run.
  if (capture.has_value() && !captureFailed) {
    try {
      capture->write(packet.receivedAt, packet.bytes);
    } catch (const CaptureError& failure) {
      printLine(std::string("plant-logger: ") + failure.what());
      captureFailed = true;
    }
  }
  if (options.hex)
    written = output.write(hexRecord(packet.receivedAt, packet.sequence, packet.bytes));
  try {
    decoded = decoder->decode(packet.bytes);
    if (!options.hex) {
      written = output.write(writer->record(packet.receivedAt, packet.sequence, decoded));
    }
    if (points.has_value()) points->add(decoded);
  } catch (const DecodeError& failure) {
    ++undecodable;
    std::cerr << "plant-logger: packet " << packet.sequence << " (" << packet.bytes.size()
              << " bytes) cannot be decoded: " << failure.what() << std::endl;
  }
  std::uint64_t packets = 0;
  {
    const std::lock_guard<std::mutex> lock(statisticsMutex);
    statistics.add(packet.receivedAt, packet.bytes.size(), valueCount(decoded));
    packets = statistics.getPackets();
  }
  const bool counted = options.count != 0 && packets >= options.count;
  if (counted) countReached.store(true);
  if (!written && !output.brokenPipe()) printLine(output.writeError());
  if (counted || !written || captureFailed) {
    enough.store(true);
    session->stop();
  }
}

void LiveRun::requestStop(StopReason reason, const char* notice) {
  if (stopReason == StopReason::none) {
    stopReason = reason;
    if (notice != nullptr) printLine(std::string("plant-logger: ") + notice);
  }
  session->stop();
}

void LiveRun::handle(ConsoleEvent event) {
  switch (event) {
    case ConsoleEvent::interrupted:
    case ConsoleEvent::terminated:
      if (stopReason == StopReason::none) {
        stopSignal = event == ConsoleEvent::interrupted ? SIGINT : SIGTERM;
      }
      requestStop(StopReason::signalled, event == ConsoleEvent::interrupted
                                             ? "interrupted; stopping"
                                             : "terminated; stopping");
      return;
    case ConsoleEvent::quitKey:
      requestStop(StopReason::asked, "stopping");
      return;
    case ConsoleEvent::pauseKey:
    case ConsoleEvent::resumeKey:
      break;
  }
  if (stopReason != StopReason::none || enough.load()) return;
  const auto now = std::chrono::system_clock::now();
  const std::lock_guard<std::mutex> lock(statisticsMutex);
  if (event == ConsoleEvent::pauseKey) {
    if (statistics.isPaused()) {
      printLine("plant-logger: already paused; r resumes, q stops");
      return;
    }
    session->pause();
    statistics.pause(now);
    printLine(
        "plant-logger: paused; a packet the emulator is already building still comes; "
        "r resumes, q stops");
  } else {
    if (!statistics.isPaused()) {
      printLine("plant-logger: not paused; p pauses, q stops");
      return;
    }
    session->resume();
    statistics.resume(now);
    printLine("plant-logger: resumed");
  }
}

bool LiveRun::watch(int& status) {
  const Clock::time_point deadline =
      options.duration > 0.0 ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(options.duration))
                             : Clock::time_point::max();
  try {
    while (!session->waitForEnd(std::chrono::milliseconds(0))) {
      auto wait = kMainLoopInterval;
      if (stopReason == StopReason::none && deadline != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        wait = std::clamp(left, std::chrono::milliseconds(0), kMainLoopInterval);
      }
      for (const ConsoleEvent event : console->poll(wait)) handle(event);
      if (stopReason == StopReason::none && Clock::now() >= deadline) {
        requestStop(StopReason::asked, nullptr);
      }
      if (stopReason == StopReason::none && output.readerGone()) {
        requestStop(StopReason::brokenPipe, nullptr);
      }
    }
  } catch (const std::exception& failure) {
    // The handler failed; the session has stopped the emulator and waited for its end.
    printFailure(failure);
    status = kExitFailure;
    return false;
  }
  return true;
}

int LiveRun::summarise() {
  // The worker has ended and onPacket will not run again: its members are ours now.
  if (output.brokenPipe() || stopReason == StopReason::brokenPipe) endWithBrokenPipe();
  console.reset();
  {
    const std::lock_guard<std::mutex> lock(statisticsMutex);
    printLine(statistics.summary(std::chrono::system_clock::now()));
  }
  if (points.has_value()) std::cerr << points->table() << std::flush;
  int status = 0;
  if (capture.has_value() && !captureFailed) {
    try {
      capture->close();
    } catch (const CaptureError& failure) {
      printLine(std::string("plant-logger: ") + failure.what());
      captureFailed = true;
    }
  }
  if (!output.writeError().empty()) {
    status = kExitFailure;
  } else if (stopReason == StopReason::none && !countReached.load() && !captureFailed) {
    printLine("plant-logger: the emulator ended before it was stopped");
    status = kExitFailure;
  }
  if (undecodable != 0 || captureFailed) status = kExitFailure;
  if (stopReason == StopReason::signalled && status == 0) status = 128 + stopSignal;
  return status;
}

}  // namespace

int runLogger(const LoggerOptions& options) { return LiveRun(options).run(); }

}  // namespace velquor::logger
