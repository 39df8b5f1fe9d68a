#include "run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "configuration.h"
#include "console.h"
#include "session.h"
#include "velquor/host_session.h"
#include "velquor/packet_decoder.h"

namespace velquor::logger {

namespace {

using Clock = std::chrono::steady_clock;

// How often the main thread looks at the end of the run, the deadline and the console.
constexpr std::chrono::milliseconds kMainLoopInterval{100};

std::size_t valueCount(const DecodedPacket& packet) {
  std::size_t values = 0;
  for (const DecodedChannel& channel : packet.channels) values += channel.points.size();
  return values;
}

// One run, step by step: setUpOutput, prepare, start, watch, summarise. Each step but the last
// returns false after its reason went to standard error; the run then ends with kExitFailure.
// Lives on the main thread; onPacket runs on the session's consumer thread.
class LiveRun {
 public:
  explicit LiveRun(const LoggerOptions& options)
      : options(options), configuration(configurationOf(options)) {}
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  int run() {
    if (!setUpOutput() || !prepare() || !start() || !watch()) return kExitFailure;
    return summarise();
  }

 private:
  bool setUpOutput();
  bool prepare();
  bool start();
  // Follows the console and the deadline until the run has ended.
  bool watch();
  int summarise();

  void onPacket(const HostSession::Packet& packet);
  void requestStop(const char* notice);
  Clock::time_point deadline() const;

  const LoggerOptions& options;
  const std::string configuration;
  std::ofstream file;
  std::ostream* out = &std::cout;  // file or standard output, for the writer
  std::unique_ptr<HostSession> session;
  // Built by prepare; read by onPacket during the run.
  std::optional<PacketDecoder> decoder;
  std::optional<RecordWriter> writer;
  // Signals and keys, from just before the start to the end of the run.
  std::optional<Console> console;

  // Touched by onPacket on the session's consumer thread during the run, and by the main thread
  // only after waitForEnd has returned true.
  RunStatistics statistics;
  std::uint64_t undecodable = 0;
  bool outputFailed = false;
  // Set by onPacket when the run has what it asked for, so the end is no surprise.
  std::atomic<bool> enough{false};

  // Main thread only.
  bool stopping = false;
};

bool LiveRun::setUpOutput() {
  if (options.output.empty()) return true;
  file.open(options.output, std::ios::out | std::ios::trunc);
  if (!file) {
    std::cerr << "plant-logger: cannot open the output file " << options.output << std::endl;
    return false;
  }
  out = &file;
  return true;
}

bool LiveRun::prepare() {
  session = openSession(options);
  if (session == nullptr) return false;
  try {
    session->prepare(configuration, options.plant);
  } catch (const std::exception& failure) {
    printFailure(failure);
    return false;
  }
  PlantDescription description;
  try {
    description = loadPlantDescription(configuration, options.plant);
  } catch (const ConfigurationError& failure) {
    std::cerr << "plant-logger: " << failure.what() << std::endl;
    return false;
  }
  decoder.emplace(std::move(description));
  writer.emplace(*out, options.format, decoder->getDescription());
  return true;
}

bool LiveRun::start() {
  console.emplace();
  writer->begin();
  try {
    session->start([this](const HostSession::Packet& packet) { onPacket(packet); });
  } catch (const std::exception& failure) {
    printFailure(failure);
    return false;
  }
  return true;
}

void LiveRun::onPacket(const HostSession::Packet& packet) {
  if (enough.load()) return;  // arrived after the stop; acknowledged, not logged
  DecodedPacket decoded;
  try {
    decoded = decoder->decode(packet.bytes);
    writer->write(packet.receivedAt, packet.sequence, decoded);
  } catch (const DecodeError& failure) {
    ++undecodable;
    std::cerr << "plant-logger: packet " << packet.sequence << " (" << packet.bytes.size()
              << " bytes) cannot be decoded: " << failure.what() << std::endl;
  }
  statistics.add(packet.receivedAt, packet.bytes.size(), valueCount(decoded));
  const bool countReached = options.count != 0 && statistics.getPackets() >= options.count;
  outputFailed = !out->good();
  if (countReached || outputFailed) {
    enough.store(true);
    session->stop();
  }
}

void LiveRun::requestStop(const char* notice) {
  if (!stopping && notice != nullptr) std::cerr << "plant-logger: " << notice << std::endl;
  stopping = true;
  session->stop();
}

Clock::time_point LiveRun::deadline() const {
  if (options.duration <= 0.0) return Clock::time_point::max();
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(options.duration));
}

bool LiveRun::watch() {
  if (console->readsKeys()) {
    std::cerr << "plant-logger: keys: p pause, r resume, q stop" << std::endl;
  }
  const Clock::time_point until = deadline();
  try {
    while (!session->waitForEnd(std::chrono::milliseconds(0))) {
      auto wait = kMainLoopInterval;
      if (!stopping && until != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        wait = std::clamp(left, std::chrono::milliseconds(0), kMainLoopInterval);
      }
      for (const ConsoleEvent event : console->poll(wait)) {
        switch (event) {
          case ConsoleEvent::interrupted:
            requestStop("interrupted; stopping");
            break;
          case ConsoleEvent::quitKey:
            requestStop("stopping");
            break;
          case ConsoleEvent::pauseKey:
            if (!stopping) {
              session->pause();
              std::cerr << "plant-logger: paused; r resumes, q stops" << std::endl;
            }
            break;
          case ConsoleEvent::resumeKey:
            if (!stopping) {
              session->resume();
              std::cerr << "plant-logger: resumed" << std::endl;
            }
            break;
        }
      }
      if (!stopping && Clock::now() >= until) requestStop(nullptr);
    }
  } catch (const std::exception& failure) {
    // The handler failed; the session has stopped the emulator and waited for its end.
    printFailure(failure);
    return false;
  }
  return true;
}

int LiveRun::summarise() {
  file.close();
  std::cerr << statistics.summary() << std::endl;
  int status = 0;
  if (!stopping && !enough.load()) {
    std::cerr << "plant-logger: the emulator ended before it was stopped" << std::endl;
    status = kExitFailure;
  }
  if (outputFailed || (!options.output.empty() && file.fail())) {
    std::cerr << "plant-logger: writing the output failed" << std::endl;
    status = kExitFailure;
  }
  if (undecodable != 0) status = kExitFailure;
  return status;
}

}  // namespace

int runLogger(const LoggerOptions& options) { return LiveRun(options).run(); }

}  // namespace velquor::logger
