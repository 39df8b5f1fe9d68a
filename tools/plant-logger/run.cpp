#include "run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "configuration.h"
#include "console.h"
#include "output.h"
#include "packet_log.h"
#include "result.h"
#include "session.h"
#include "velquor/host_session.h"

namespace velquor::logger {

namespace {

using Clock = std::chrono::steady_clock;

// How often the main thread looks at the end of the run, the deadline, the console and the
// reader of the records.
constexpr std::chrono::milliseconds kMainLoopInterval{100};

// Why the run stops, as far as the exit status cares; the first reason wins.
enum class StopReason { none, asked, signalled, brokenPipe };

// One run, step by step: openModule, prepare, setUpOutput, start, watch, then summarise. The
// first step that fails ends the run with its failure.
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
    const Status ran = runSteps();
    return ran.ok() ? summarise() : report(ran.getFailure());
  }

 private:
  Status runSteps();
  Status openModule();
  Status prepare();
  Status setUpOutput();
  Status start();
  // Follows the console, the deadline and the reader of the records until the run has ended.
  Status watch();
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
  // Made by prepare. onPacket feeds it from start until waitForEnd has returned true; the main
  // thread pauses and resumes it meanwhile, and finishes it after.
  std::optional<PacketLog> packetLog;

  // onPacket's own until waitForEnd has returned true.
  std::uint64_t logged = 0;
  // Set by onPacket when the run has what it asked for or cannot go on writing, so that the
  // packets still acknowledged after the stop are not logged.
  std::atomic<bool> enough{false};
  std::atomic<bool> countReached{false};

  // Main thread only.
  StopReason stopReason = StopReason::none;
  int stopSignal = 0;
};

Status LiveRun::runSteps() {
  for (Status (LiveRun::*step)() : {&LiveRun::openModule, &LiveRun::prepare, &LiveRun::setUpOutput,
                                    &LiveRun::start, &LiveRun::watch}) {
    if (Status done = (this->*step)(); !done.ok()) return done;
  }
  return {};
}

std::vector<GuardedFile> LiveRun::guardedFiles() const {
  return {{configuration, "configuration file"}, {session->getLibraryPath(), "module"}};
}

Status LiveRun::openModule() {
  Result<std::unique_ptr<HostSession>> opened = openSession(options);
  if (!opened.ok()) return opened.getFailure();
  session = std::move(opened.getValue());
  // Before the module has read or written anything.
  return output.checkNotGuarded(options.output, guardedFiles());
}

Status LiveRun::prepare() {
  if (Status readable = checkBeforeReading(configuration); !readable.ok()) return readable;
  try {
    session->prepare(configuration, options.plant);
  } catch (const std::exception& failure) {
    return moduleRefusal(failure.what(), configuration, options.plant);
  }
  Result<PlantDescription> description = readPreparedPlant(configuration, options.plant);
  if (!description.ok()) return description.getFailure();
  packetLog.emplace(options.plant, std::move(description.getValue()), options.format, options.stats,
                    output);
  return {};
}

Status LiveRun::setUpOutput() {
  if (Status opened = output.open(options.output, guardedFiles()); !opened.ok()) return opened;
  // A reader already gone (| head that ended during the preparation): no worker runs yet, so
  // there is nothing to stop.
  if (output.readerGone()) endWithBrokenPipe();
  if (Status header = packetLog->writeHeader(); !header.ok()) return header;
  if (options.record.empty()) return {};
  std::vector<GuardedFile> guarded = guardedFiles();
  if (!options.output.empty() && options.output != "-")
    guarded.push_back({options.output, "output"});
  if (Status notGuarded = output.checkNotGuarded(options.record, guarded); !notGuarded.ok()) {
    return notGuarded;
  }
  return packetLog->recordTo(options.record);
}

Status LiveRun::start() {
  console.emplace();
  try {
    session->start([this](const HostSession::Packet& packet) { onPacket(packet); });
  } catch (const std::exception& failure) {
    return sessionFailure(failure);
  }
  if (console->readsTerminal()) {
    printLine("plant-logger: keys: p pause, r resume, q stop");
  }
  return {};
}

void LiveRun::onPacket(const HostSession::Packet& packet) {
  if (enough.load()) return;  // arrived after the stop; acknowledged, not logged
  const bool goesOn =
      packetLog->log({options.plant, packet.sequence, packet.receivedAt, packet.bytes});
  ++logged;
  const bool counted = options.count != 0 && logged >= options.count;
  if (counted) countReached.store(true);
  if (counted || !goesOn) {
    enough.store(true);
    session->stop();
  }
}

void LiveRun::requestStop(StopReason reason, const char* notice) {
  if (stopReason == StopReason::none) {
    stopReason = reason;
    if (notice != nullptr) printLine(notice);
  }
  session->stop();
}

void LiveRun::handle(ConsoleEvent event) {
  if (const std::optional<StopRequest> stop = stopRequestOf(event)) {
    if (stopReason == StopReason::none) stopSignal = stop->signal;
    requestStop(stop->signal != 0 ? StopReason::signalled : StopReason::asked, stop->notice);
    return;
  }
  if (stopReason != StopReason::none || enough.load()) return;
  const auto now = std::chrono::system_clock::now();
  if (event == ConsoleEvent::pauseKey) {
    if (!packetLog->pause(now)) {
      printLine("plant-logger: already paused; r resumes, q stops");
      return;
    }
    session->pause();
    printLine(
        "plant-logger: paused; a packet the emulator is already building still comes; "
        "r resumes, q stops");
  } else {
    if (!packetLog->resume(now)) {
      printLine("plant-logger: not paused; p pauses, q stops");
      return;
    }
    session->resume();
    printLine("plant-logger: resumed");
  }
}

Status LiveRun::watch() {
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
    return sessionFailure(failure);
  }
  return {};
}

int LiveRun::summarise() {
  // The worker has ended and onPacket will not run again: its members are ours now.
  if (output.brokenPipe() || stopReason == StopReason::brokenPipe) endWithBrokenPipe();
  console.reset();
  packetLog->finish(std::chrono::system_clock::now());
  int status = 0;
  if (!output.writeError().empty()) {
    status = kExitFailure;
  } else if (stopReason == StopReason::none && !countReached.load() &&
             !packetLog->captureFailed()) {
    printLine("plant-logger: the emulator ended before it was stopped");
    status = kExitFailure;
  }
  if (packetLog->getUndecodable() != 0 || packetLog->captureFailed()) status = kExitFailure;
  if (stopReason == StopReason::signalled && status == 0) status = 128 + stopSignal;
  return status;
}

}  // namespace

int runLogger(const LoggerOptions& options) { return LiveRun(options).run(); }

}  // namespace velquor::logger
