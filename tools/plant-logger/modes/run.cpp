#include "modes/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/text.h"
#include "log/log_writer.h"
#include "log/packet_log.h"
#include "modes/configuration.h"
#include "modes/session.h"
#include "output/console.h"
#include "output/output.h"
#include "result.h"
#include "velquor/host_session.h"

namespace velquor::logger {

namespace {

using Clock = std::chrono::steady_clock;

// How often the main thread looks at the end of the run, the deadline, the console and the
// readers of the outputs.
constexpr std::chrono::milliseconds kMainLoopInterval{100};
// How often the main thread looks at the console while the records still queued are written.
constexpr std::chrono::milliseconds kDrainInterval{20};
// After a stop by a key or a signal, how long the outputs have to take what is still queued.
constexpr std::chrono::seconds kStopGrace{2};
// How long a consumer waits for room in the queue before it waits again: a stop ends the wait
// at once, so this only bounds each turn.
constexpr std::chrono::milliseconds kPushPatience{1000};
// --stagger: how long after its start a worker may look at the calendar second that seeds its
// waits; the next plant starts in the second after the one that time falls in, kSecondMargin
// into it, since the module reads the second from time(2), whose coarse clock may lag the one
// plant-logger sleeps on by a tick.
constexpr std::chrono::milliseconds kSeedMargin{200};
constexpr std::chrono::milliseconds kSecondMargin{50};

constexpr const char* kPlantPlaceholder = "{plant}";

// Why the run stops, as far as the exit status cares; the first reason wins.
enum class StopReason { none, deadline, asked, signalled, brokenPipe, failed };

// The capture of plant: pattern with every {plant} in it put as the plant's number.
std::string capturePathOf(const std::string& pattern, std::int32_t plant) {
  return replaceAll(pattern, kPlantPlaceholder, std::to_string(plant));
}

// One plant of the run: its session over the loaded module, its log, and what its consumer
// keeps. Its address is stable: the consumer refers to it.
struct PlantRun {
  PlantRun(std::int32_t plant, std::string capture) : plant(plant), capture(std::move(capture)) {}

  const std::int32_t plant;
  const std::string capture;  // the capture's path ("-": standard output); empty: none
  std::unique_ptr<HostSession> session;
  // Made once every plant is prepared; fed by the log writer's thread.
  std::optional<PacketLog> log;
  bool started = false;  // main thread only

  // The consumer's own from start until the session has ended: the packets taken for the log,
  // queued or dropped by a stop.
  std::uint64_t queued = 0;
  // Set by the consumer once the plant has its --count, so that the packets still acknowledged
  // after its stop are not logged.
  std::atomic<bool> counted{false};
};

// One run, step by step: openModule, readConfiguration, planOutputs, prepare (starting every
// plant but the last, whose start waits for the outputs), describe, openOutputs, start, watch,
// finishWriting, then summarise. The first step that fails ends the run with its failure.
//
// Plants run one worker each from one loaded module: a session per plant, each prepared and
// started before the next is prepared, since a start takes the plant the module prepared last.
// The configuration is read once per plant by the module and by plant-logger (and once more by
// plant-logger for --plant all); its state before the first read and after the last tells
// whether they all read the same file.
//
// Threads: the main thread runs the steps; onPacket runs on each session's consumer thread from
// its start until its end, and touches only its PlantRun's consumer members and the log writer.
// The log writer's thread feeds the logs from start until finishWriting has ended it.
class LiveRun {
 public:
  explicit LiveRun(const LoggerOptions& options)
      : options(options), configuration(configurationOf(options)), output(options.quiet) {}
  ~LiveRun() { endEverything(); }
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  int run() {
    const Status ran = runSteps();
    if (ran.ok()) return summarise();
    // Said at once; the workers started so far may take until their next packet to end.
    const int status = report(ran.getFailure());
    endEverything();
    return status;
  }

 private:
  Status runSteps();
  Status openModule();
  Status readConfiguration();
  Status planOutputs();
  Status prepare();
  Status describe();
  Status openOutputs();
  Status start();
  // Follows the console, the deadline and the readers of the outputs until every worker has
  // ended.
  Status watch();
  // Gives the log writer what time the outputs take to write what is queued.
  void finishWriting();
  int summarise();

  Status startPlant(PlantRun& plant);
  // With --stagger, sleeps until a calendar second that no plant started so far may have seeded
  // its waits from.
  void waitForASecondOfItsOwn();
  void onPacket(PlantRun& plant, const HostSession::Packet& packet);
  void handle(ConsoleEvent event);
  void requestStop(StopReason reason, const char* notice);
  bool allEnded();
  // Stops every worker, waits for the ends and ends the log writer; the run's failure path.
  void endEverything();
  [[noreturn]] void endWithBrokenPipeNow();
  std::vector<GuardedFile> guardedFiles() const;
  bool several() const { return plants.size() > 1; }

  const LoggerOptions& options;
  const std::string configuration;
  // Takes standard output for the records first of all, before the module can print.
  RecordOutput output;
  // Signals and keys from just before the outputs are opened to the end of the run: opening a
  // FIFO waits for its reader while the console is heard, and a stop ends that wait as it ends
  // a run. Until then SIGINT and SIGTERM keep their default actions: no record has been
  // written, so a process ended there loses none; the workers of the plants before the last end
  // with the process then. Writing a header to a pipe that takes nothing still waits in a way
  // that only a signal's default action ends.
  std::optional<Console> console;

  std::string libraryPath;
  std::unique_ptr<HostSession> firstSession;  // from openModule until prepare takes it
  std::vector<std::int32_t> plantNumbers;
  FileState configurationState;  // before plant-logger and the module read the file

  // Before the plants: their consumers push into it until their sessions are destroyed.
  LogWriter writer;
  std::vector<std::unique_ptr<PlantRun>> plants;

  // Main thread only.
  std::optional<std::chrono::system_clock::time_point> lastStart;  // of a plant, for --stagger
  StopReason stopReason = StopReason::none;
  int stopSignal = 0;
  // kStopGrace after the first stop by a key or a signal, which the workers' ends run within.
  std::optional<Clock::time_point> graceEnd;
  bool graceOver = false;  // the outputs took not all that was queued within kStopGrace
  std::uint64_t notWritten = 0;
  std::string notWrittenTo;
  // The FIFO whose wait for a reader a stop ended; no record was written, the writer never ran.
  std::string neverOpened;
};

Status LiveRun::runSteps() {
  for (Status (LiveRun::*step)() :
       {&LiveRun::openModule, &LiveRun::readConfiguration, &LiveRun::planOutputs, &LiveRun::prepare,
        &LiveRun::describe, &LiveRun::openOutputs, &LiveRun::start, &LiveRun::watch}) {
    if (Status done = (this->*step)(); !done.ok()) return done;
  }
  finishWriting();
  return {};
}

std::vector<GuardedFile> LiveRun::guardedFiles() const {
  return {{configuration, "configuration file"}, {libraryPath, "module"}};
}

Status LiveRun::openModule() {
  Result<std::unique_ptr<HostSession>> opened = openSession(options);
  if (!opened.ok()) return opened.getFailure();
  firstSession = std::move(opened.getValue());
  libraryPath = firstSession->getLibraryPath();
  return {};
}

Status LiveRun::readConfiguration() {
  if (Status readable = checkBeforeReading(configuration); !readable.ok()) return readable;
  configurationState = fileStateOf(configuration);
  plantNumbers = options.allPlants ? declaredPlantNumbers(configuration) : options.plants;
  return {};
}

Status LiveRun::planOutputs() {
  const bool severalPlants = plantNumbers.size() > 1;
  const bool captured = !options.record.empty();
  if (captured && severalPlants && options.record.find(kPlantPlaceholder) == std::string::npos) {
    const bool onStandardOutput = isStandardOutput(options.record);
    return refuse(
        "plant-logger: refusing to write the captures of " + std::to_string(plantNumbers.size()) +
        " plants to " + (onStandardOutput ? "standard output" : options.record) +
        ": a capture holds one plant; " +
        (onStandardOutput ? "name a file with {plant} in it" : "put {plant} in its name"));
  }
  for (const std::int32_t plant : plantNumbers) {
    plants.push_back(std::make_unique<PlantRun>(
        plant, captured ? capturePathOf(options.record, plant) : std::string()));
  }
  std::vector<OutputTarget> targets;
  // With the capture on standard output and no --output, the records go nowhere.
  if (!(captured && isStandardOutput(options.record) && options.output.empty())) {
    targets.push_back({options.output, "records", "output", false});
  }
  for (const std::unique_ptr<PlantRun>& plant : plants) {
    if (plant->capture.empty()) continue;
    const std::string ofPlant = severalPlants ? " of plant " + std::to_string(plant->plant) : "";
    targets.push_back({plant->capture, "the capture" + ofPlant, "capture" + ofPlant, true});
  }
  return checkTargets(targets, guardedFiles(), output);
}

Status LiveRun::prepare() {
  for (std::size_t index = 0; index < plants.size(); ++index) {
    PlantRun& plant = *plants[index];
    if (index == 0) {
      plant.session = std::move(firstSession);
    } else {
      Result<std::unique_ptr<HostSession>> opened = openSession(options);
      if (!opened.ok()) return opened.getFailure();
      plant.session = std::move(opened.getValue());
    }
    try {
      plant.session->prepare(configuration, plant.plant);
    } catch (const std::exception& failure) {
      return moduleRefusal(failure.what(), configuration, plant.plant);
    }
    // The last start waits for the outputs: a run of one plant starts nothing until they are
    // open.
    if (index + 1 < plants.size()) {
      if (Status started = startPlant(plant); !started.ok()) return started;
    }
  }
  return {};
}

Status LiveRun::describe() {
  std::vector<Result<PlantDescription>> descriptions;
  for (const std::unique_ptr<PlantRun>& plant : plants) {
    descriptions.push_back(readPreparedPlant(configuration, plant->plant));
  }
  // After plant-logger's reads, the last of all: a file that changed since before the first
  // says that, whatever a read made of it.
  if (!(fileStateOf(configuration) == configurationState)) {
    return changedWhileRead(configuration);
  }
  for (std::size_t index = 0; index < plants.size(); ++index) {
    if (!descriptions[index].ok()) return descriptions[index].getFailure();
    plants[index]->log.emplace(plants[index]->plant, std::move(descriptions[index].getValue()),
                               options.format, options.stats, output);
  }
  return {};
}

Status LiveRun::openOutputs() {
  console.emplace();
  // While a FIFO has no reader: a tenth of a second of the console at a time, until a stop.
  const ReaderWait waitForReader = [this] {
    for (const ConsoleEvent event : console->poll(kMainLoopInterval)) handle(event);
    return stopReason == StopReason::none;
  };
  const std::vector<GuardedFile> guarded = guardedFiles();
  if (Status opened = output.open(options.output, guarded, waitForReader); !opened.ok()) {
    return opened;
  }
  if (stopReason != StopReason::none) {
    neverOpened = options.output;
    return {};
  }
  // A reader already gone (| head that ended during the preparation).
  if (output.readerGone()) endWithBrokenPipeNow();
  if (Status header = plants.front()->log->writeHeader(); !header.ok()) return header;
  std::vector<FileIdentity> taken;
  if (const std::optional<FileIdentity> records = output.getIdentity()) taken.push_back(*records);
  for (const std::unique_ptr<PlantRun>& plant : plants) {
    if (plant->capture.empty()) continue;
    if (Status recorded = plant->log->recordTo(plant->capture, guarded, taken, waitForReader);
        !recorded.ok()) {
      return recorded;
    }
    if (stopReason != StopReason::none) {
      neverOpened = plant->capture;
      return {};
    }
  }
  return {};
}

void LiveRun::waitForASecondOfItsOwn() {
  if (options.stagger && lastStart.has_value()) {
    std::this_thread::sleep_until(
        std::chrono::floor<std::chrono::seconds>(*lastStart + kSeedMargin) +
        std::chrono::seconds(1) + kSecondMargin);
  }
  lastStart = std::chrono::system_clock::now();
}

Status LiveRun::startPlant(PlantRun& plant) {
  waitForASecondOfItsOwn();
  try {
    plant.session->start(
        [this, &plant](const HostSession::Packet& packet) { onPacket(plant, packet); });
  } catch (const std::exception& failure) {
    return sessionFailure(failure);
  }
  plant.started = true;
  return {};
}

Status LiveRun::start() {
  // Stopped while a FIFO waited for its reader: the last plant never starts, nothing is written.
  if (!neverOpened.empty()) return {};
  if (Status started = startPlant(*plants.back()); !started.ok()) return started;
  std::vector<PacketLog*> logs;
  for (const std::unique_ptr<PlantRun>& plant : plants) logs.push_back(&*plant->log);
  writer.start(std::move(logs));
  if (console->readsTerminal()) {
    printLine("plant-logger: keys: p pause, r resume, q stop");
  }
  return {};
}

void LiveRun::onPacket(PlantRun& plant, const HostSession::Packet& packet) {
  if (plant.counted.load()) return;  // arrived after the plant's stop; acknowledged, not logged
  const ReceivedPacket received{plant.plant, packet.sequence, packet.receivedAt, packet.bytes};
  // Waits while the queue is full and the run goes on; a stop ends the wait.
  while (writer.push(received, kPushPatience) == LogWriter::Push::full) {
  }
  ++plant.queued;
  if (options.count != 0 && plant.queued >= options.count) {
    plant.counted.store(true);
    plant.session->stop();
  }
}

void LiveRun::requestStop(StopReason reason, const char* notice) {
  if (stopReason == StopReason::none) {
    stopReason = reason;
    if (notice != nullptr) printLine(notice);
  }
  // How long a consumer that finds the queue full waits for room: after --duration as long as
  // the output takes, after a key or a signal what is left of the grace, and not at all once the
  // output is gone or failed. Every packet acknowledged is so written if the output takes it.
  if (reason == StopReason::deadline) {
    writer.stopWaiting(LogWriter::Clock::time_point::max());
  } else if (graceEnd.has_value() &&
             (reason == StopReason::asked || reason == StopReason::signalled)) {
    writer.stopWaiting(*graceEnd);
  } else {
    writer.stopWaiting();
  }
  for (const std::unique_ptr<PlantRun>& plant : plants) {
    if (plant->session != nullptr) plant->session->stop();
  }
}

void LiveRun::handle(ConsoleEvent event) {
  if (const std::optional<StopRequest> stop = stopRequestOf(event)) {
    // A second signal ends the process from its handler (whole_write.h); its event, should
    // the main thread still see it, asks for nothing more.
    if (stopReason == StopReason::none) stopSignal = stop->signal;
    if (!graceEnd.has_value()) graceEnd = Clock::now() + kStopGrace;
    requestStop(stop->signal != 0 ? StopReason::signalled : StopReason::asked, stop->notice);
    return;
  }
  if (stopReason != StopReason::none) return;
  const auto now = std::chrono::system_clock::now();
  if (event == ConsoleEvent::pauseKey) {
    bool paused = false;
    for (const std::unique_ptr<PlantRun>& plant : plants) paused = plant->log->pause(now);
    if (!paused) {
      printLine("plant-logger: already paused; r resumes, q stops");
      return;
    }
    for (const std::unique_ptr<PlantRun>& plant : plants) plant->session->pause();
    printLine(
        "plant-logger: paused; a packet the emulator is already building still comes; "
        "r resumes, q stops");
  } else {
    bool resumed = false;
    for (const std::unique_ptr<PlantRun>& plant : plants) resumed = plant->log->resume(now);
    if (!resumed) {
      printLine("plant-logger: not paused; p pauses, q stops");
      return;
    }
    for (const std::unique_ptr<PlantRun>& plant : plants) plant->session->resume();
    printLine("plant-logger: resumed");
  }
}

bool LiveRun::allEnded() {
  bool ended = true;
  for (const std::unique_ptr<PlantRun>& plant : plants) {
    if (!plant->session->waitForEnd(std::chrono::milliseconds(0))) ended = false;
  }
  return ended;
}

Status LiveRun::watch() {
  const Clock::time_point deadline =
      options.duration.count() > 0
          ? Clock::now() + std::chrono::duration_cast<Clock::duration>(options.duration)
          : Clock::time_point::max();
  const auto readerGone = [this] {
    return std::any_of(plants.begin(), plants.end(), [](const std::unique_ptr<PlantRun>& plant) {
      return plant->log->readerGone();
    });
  };
  try {
    while (!allEnded()) {
      auto wait = kMainLoopInterval;
      if (stopReason == StopReason::none && deadline != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        wait = std::clamp(left, std::chrono::milliseconds(0), kMainLoopInterval);
      }
      for (const ConsoleEvent event : console->poll(wait)) handle(event);
      if (stopReason != StopReason::none) continue;
      if (Clock::now() >= deadline) {
        requestStop(StopReason::deadline, nullptr);
      } else if (readerGone()) {
        requestStop(StopReason::brokenPipe, nullptr);
      } else if (writer.failed()) {
        requestStop(StopReason::failed, nullptr);
      }
    }
  } catch (const std::exception& failure) {
    // A handler failed; its session has stopped the emulator and waited for its end.
    return sessionFailure(failure);
  }
  return {};
}

void LiveRun::finishWriting() {
  if (!neverOpened.empty()) {
    notWritten = writer.finish();  // what the plants before the last queued meanwhile
    return;
  }
  // A run that ends as asked (--count, --duration) waits for its output as long as it takes; a
  // stop by a key or a signal, before or during this wait, gives it what is left of kStopGrace.
  // A second signal ends the process on its own, between two records.
  while (!writer.waitUntilWritten(kDrainInterval)) {
    for (const ConsoleEvent event : console->poll(std::chrono::milliseconds(0))) handle(event);
    if (graceEnd.has_value() && Clock::now() >= *graceEnd) {
      graceOver = true;
      break;
    }
  }
  notWritten = writer.finish();
  for (const std::unique_ptr<PlantRun>& plant : plants) {
    if (notWrittenTo.empty()) notWrittenTo = plant->log->givenUpOn();
  }
  if (notWrittenTo.empty()) notWrittenTo = output.getName();
}

int LiveRun::summarise() {
  // Every worker and the log writer have ended: the logs are the main thread's now.
  const bool pipeBroken =
      std::any_of(plants.begin(), plants.end(),
                  [](const std::unique_ptr<PlantRun>& plant) { return plant->log->brokenPipe(); });
  if (pipeBroken || stopReason == StopReason::brokenPipe) endWithBrokenPipe();
  console.reset();
  const auto end = std::chrono::system_clock::now();
  bool allCounted = true;
  bool undecodable = false;
  bool captureFailed = false;
  for (const std::unique_ptr<PlantRun>& plant : plants) {
    plant->log->finish(end, several(), plant->queued);
    allCounted = allCounted && plant->counted.load();
    undecodable = undecodable || plant->log->getUndecodable() != 0;
    captureFailed = captureFailed || plant->log->captureFailed();
  }
  int status = 0;
  if (notWritten != 0 && !neverOpened.empty()) {
    printLine("plant-logger: " + plural(notWritten, "record") + " not written: nobody opened " +
              neverOpened + " before the stop");
    status = kExitFailure;
  } else if (notWritten != 0) {
    printLine(notWrittenLine(notWritten, notWrittenTo,
                             graceOver ? " within 2 s of the stop" : " before the stop"));
    status = kExitFailure;
  }
  if (!output.writeError().empty()) {
    status = kExitFailure;
  } else if (stopReason == StopReason::none && !allCounted && !captureFailed) {
    printLine("plant-logger: the emulator ended before it was stopped");
    status = kExitFailure;
  }
  if (undecodable || captureFailed) status = kExitFailure;
  if (stopReason == StopReason::signalled && status == 0) status = 128 + stopSignal;
  return status;
}

void LiveRun::endEverything() {
  writer.stopWaiting();
  for (const std::unique_ptr<PlantRun>& plant : plants) {
    if (plant->session != nullptr) plant->session->stop();
  }
  // Every consumer has left onPacket, which uses its session, before any session goes.
  for (const std::unique_ptr<PlantRun>& plant : plants) {
    if (plant->session == nullptr) continue;
    try {
      plant->session->waitForEnd();
    } catch (const std::exception&) {
      // A handler's failure; the run has ended on a failure of its own already.
    }
  }
  for (const std::unique_ptr<PlantRun>& plant : plants) plant->session.reset();
  writer.finish();
}

void LiveRun::endWithBrokenPipeNow() {
  endEverything();
  endWithBrokenPipe();
}

}  // namespace

int runLogger(const LoggerOptions& options) { return LiveRun(options).run(); }

}  // namespace velquor::logger
