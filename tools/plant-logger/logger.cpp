/*
 * Drives the emulator module through a HostSession, either to log one plant's packets or to check
 * the plants a configuration declares. In a run, a handler on the session's consumer thread
 * decodes each packet, hands it to the record writer and adds it to the statistics, while the
 * calling thread watches the keys, the deadline and the end. The two threads meet in the atomic
 * flag enough and in the session's stop(). A check never calls start: it prepares one plant after
 * another and prints the verdicts after the last.
 */
#include "logger.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "console.h"
#include "format/wire_format.h"
#include "host/program_paths.h"
#include "velquor/host_session.h"
#include "velquor/packet_decoder.h"

namespace velquor::logger {

namespace {

constexpr const char* kConfigurationFile = "VelquorPlants.txt";
// How often the main thread looks at the end of the run, the deadline and the console.
constexpr std::chrono::milliseconds kMainLoopInterval{100};

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A path given by the user is passed on untested, so a mistyped one is reported by whatever reads
// it and is not replaced by the bundled file.
std::string configurationOf(const LoggerOptions& options) {
  return options.config.empty() ? defaultConfiguration() : options.config;
}

// The session, or null after the reason went to standard error.
std::unique_ptr<HostSession> openSession(const LoggerOptions& options) {
  try {
    return std::make_unique<HostSession>(options.library);
  } catch (const std::exception& failure) {
    std::cerr << "plant-logger: " << failure.what() << std::endl;
    return nullptr;
  }
}

// The module's failure texts are whole lines; a text of the session's own may lack the end.
void printFailure(const std::exception& failure) {
  const std::string text = failure.what();
  std::cerr << text;
  // back() needs a non-empty string, so the empty text is tested first; it prints as a bare line
  // end.
  if (text.empty() || text.back() != '\n') std::cerr << '\n';
  std::cerr.flush();
}

// Sums the points over the channels: two channels with 3 and 5 points give 8.
std::size_t valueCount(const DecodedPacket& packet) {
  std::size_t values = 0;
  for (const DecodedChannel& channel : packet.channels) values += channel.points.size();
  return values;
}

// Gives the empty string for a file that cannot be opened, so a caller cannot tell it from an
// empty file.
std::string readWholeFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::in | std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  return text.str();
}

}  // namespace

std::string defaultConfiguration() {
  const std::string directory = executableDirectory(".");
  const std::string besideProgram = directory + "/" + kConfigurationFile;
  if (exists(besideProgram)) return besideProgram;
  const std::string installed =
      directory + "/" + VELQUOR_BIN_TO_DATA + "/" + VELQUOR_DATA_SUBDIR + "/" + kConfigurationFile;
  if (exists(installed)) return installed;
  // Neither exists; the module says so in its own words.
  return besideProgram;
}

// The output is opened before the session is made, so a path that cannot be opened ends the run
// before any plant is prepared.
int runLogger(const LoggerOptions& options) {
  const std::string configuration = configurationOf(options);
  std::ofstream file;
  if (!options.output.empty()) {
    file.open(options.output, std::ios::out | std::ios::trunc);
    if (!file) {
      std::cerr << "plant-logger: cannot open the output file " << options.output << std::endl;
      return kExitFailure;
    }
  }
  // The handler tests this same stream with good(), so a write error is noticed whichever of the
  // two was chosen.
  std::ostream& out = options.output.empty() ? std::cout : file;

  const std::unique_ptr<HostSession> session = openSession(options);
  if (session == nullptr) return kExitFailure;
  try {
    // The module judges the configuration first and words its own refusal; loadPlantDescription
    // below then fails only on what the module has accepted.
    session->prepare(configuration, options.plant);
  } catch (const std::exception& failure) {
    printFailure(failure);
    return kExitFailure;
  }
  PlantDescription description;
  std::string error;
  if (!loadPlantDescription(configuration, options.plant, description, error)) {
    std::cerr << "plant-logger: " << error << std::endl;
    return kExitFailure;
  }
  // The description is moved into the decoder, so the writer has to take it from there and not
  // from the local variable.
  const PacketDecoder decoder(std::move(description));
  RecordWriter writer(out, options.format, decoder.getDescription());
  Console console;

  // Touched by the handler on the session's consumer thread during the run, and by this thread
  // only after waitForEnd has returned true.
  RunStatistics statistics;
  std::uint64_t undecodable = 0;
  bool outputFailed = false;
  // Set by the handler when the run has what it asked for, so the end is no surprise.
  std::atomic<bool> enough{false};

  // Has to come before start: from then on the handler uses the writer on another thread.
  writer.begin();
  try {
    session->start([&](const HostSession::Packet& packet) {
      if (enough.load()) return;  // arrived after the stop; acknowledged, not logged
      const DecodeResult decoded = decoder.decode(packet.bytes);
      if (decoded.ok()) {
        writer.write(packet.receivedAt, packet.sequence, decoded.packet);
      } else {
        ++undecodable;
        std::cerr << "plant-logger: packet " << packet.sequence << " (" << packet.bytes.size()
                  << " bytes) cannot be decoded: " << decoded.error << std::endl;
      }
      // Undecodable packets are added too and count towards the limit: with a count of 5 and one
      // bad packet, the run stops after four logged ones.
      statistics.add(packet.receivedAt, packet.bytes.size(), valueCount(decoded.packet));
      const bool countReached = options.count != 0 && statistics.getPackets() >= options.count;
      outputFailed = !out.good();
      if (countReached || outputFailed) {
        // Set before stop(), so that the main thread, once it sees the end, already finds the flag
        // true and does not report an early end.
        enough.store(true);
        session->stop();
      }
    });
  } catch (const std::exception& failure) {
    printFailure(failure);
    return kExitFailure;
  }

  if (console.readsKeys()) {
    std::cerr << "plant-logger: keys: p pause, r resume, q stop" << std::endl;
  }
  const auto startedAt = std::chrono::steady_clock::now();
  const auto deadline =
      options.duration > 0.0
          ? startedAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(options.duration))
          : std::chrono::steady_clock::time_point::max();
  bool stopping = false;
  // Only the first request prints its notice; a later one just calls stop() again. This runs on
  // the main thread alone, so stopping needs no atomic.
  const auto requestStop = [&](const char* notice) {
    if (!stopping && notice != nullptr) std::cerr << "plant-logger: " << notice << std::endl;
    stopping = true;
    session->stop();
  };

  try {
    // A zero wait only asks whether the run is over. The loop does its waiting in console.poll, so
    // a key is answered even when no packet arrives.
    while (!session->waitForEnd(std::chrono::milliseconds(0))) {
      auto wait = kMainLoopInterval;
      if (!stopping && deadline != std::chrono::steady_clock::time_point::max()) {
        // Rounded up, because 0.4 ms left would otherwise become a wait of 0 and the loop would
        // spin until the deadline. With 250 ms left the clamp gives 100 ms, and a deadline already
        // past gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        wait = std::clamp(left, std::chrono::milliseconds(0), kMainLoopInterval);
      }
      for (const ConsoleEvent event : console.poll(wait)) {
        switch (event) {
          case ConsoleEvent::interrupted:
            requestStop("interrupted; stopping");
            break;
          case ConsoleEvent::quitKey:
            requestStop("stopping");
            break;
          case ConsoleEvent::pauseKey:
            // Once a stop has been requested, the pause and resume keys are ignored, so neither
            // call can follow stop() from this loop.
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
      // Reaching the deadline is an expected end, hence no notice. Without a limit the deadline is
      // the clock's largest value and is not reached.
      if (!stopping && std::chrono::steady_clock::now() >= deadline) requestStop(nullptr);
    }
  } catch (const std::exception& failure) {
    // The handler failed; the session has stopped the emulator and waited for its end.
    printFailure(failure);
    return kExitFailure;
  }

  file.close();
  std::cerr << statistics.summary() << std::endl;
  int status = 0;
  // stopping covers the keys, the interrupt and the deadline; enough covers the packet count and a
  // failed output. With neither set, nobody here asked for the end.
  if (!stopping && !enough.load()) {
    std::cerr << "plant-logger: the emulator ended before it was stopped" << std::endl;
    status = kExitFailure;
  }
  // An error may show only when close() flushes the last buffered bytes, so the file is tested
  // again after it. Without a named output the file was never opened and close() has set its
  // failbit, which is why the name is tested first.
  if (outputFailed || (!options.output.empty() && file.fail())) {
    std::cerr << "plant-logger: writing the output failed" << std::endl;
    status = kExitFailure;
  }
  // A single undecodable packet fails the run, but only in the exit code: logging went on past it.
  if (undecodable != 0) status = kExitFailure;
  return status;
}

int checkConfiguration(const LoggerOptions& options) {
  const std::string configuration = configurationOf(options);
  const std::unique_ptr<HostSession> session = openSession(options);
  if (session == nullptr) return kExitFailure;

  // Which plants the file declares; a file we cannot read says so through the module's
  // preparation of plant 1.
  const std::string text = readWholeFile(configuration);
  PlantsConfiguration declared;
  std::string error;
  // Stays 1 when the file cannot be read or declares fewer than two plants, so prepare is called
  // at least once and the module can say what is wrong.
  std::int32_t lastPlant = 1;
  if (readConfiguration(text, declared, error) && declared.numberOfPlants > 1) {
    lastPlant = std::min(declared.numberOfPlants, kMaxPlantNumber);
  }

  std::vector<std::string> verdicts;
  std::vector<std::string> warnings;
  if (declared.numberOfPlants > kMaxPlantNumber) {
    warnings.push_back("plant-logger: warning: the file declares " +
                       std::to_string(declared.numberOfPlants) +
                       " plants; plant numbers above 10 cannot be emulated");
  }
  bool anyFailed = false;
  for (std::int32_t plant = 1; plant <= lastPlant; ++plant) {
    std::ostringstream verdict;
    verdict << "Plant " << plant;
    try {
      session->prepare(configuration, plant);
    } catch (const std::exception& failure) {
      anyFailed = true;
      verdict << ": " << failure.what();
      verdicts.push_back(verdict.str());
      // A failed plant does not end the check; the remaining ones still get their verdicts, and
      // anyFailed decides the exit code.
      continue;
    }
    PlantDescription description;
    if (!readPlantDescription(text, plant, description, error)) {
      anyFailed = true;
      verdict << ": prepared by the module, but plant-logger cannot read it: " << error << '\n';
      verdicts.push_back(verdict.str());
      continue;
    }
    std::size_t points = 0;
    for (const ChannelDescription& channel : description.channels) {
      points += channel.points.size();
      for (const PointDescription& point : channel.points) {
        // An unknown type only adds a warning. It leaves anyFailed alone, so the plant can still
        // be reported as OK.
        if (isKnownType(point.type)) continue;
        warnings.push_back("plant-logger: warning: plant " + std::to_string(plant) +
                           ", channel \"" + channel.name + "\", point \"" + point.name +
                           "\": type \"" + point.type +
                           "\" is not one of the eleven types; it is emulated as a real "
                           "(8-byte double)");
      }
    }
    // Reads, for example: Plant 2 "Mill": OK, 1 channel, 12 points.
    verdict << " \"" << description.name << "\": OK, " << description.channels.size()
            << (description.channels.size() == 1 ? " channel, " : " channels, ") << points
            << (points == 1 ? " point" : " points") << '\n';
    verdicts.push_back(verdict.str());
  }

  // The verdicts were held back until here because the module prints lines of its own while it
  // prepares, which would otherwise stand between them.
  std::cout << "\nCheck of " << configuration << ":\n";
  for (const std::string& verdict : verdicts) std::cout << verdict;
  // Flushed before the warnings go to the other stream, so that a terminal showing both keeps this
  // order.
  std::cout.flush();
  for (const std::string& warning : warnings) std::cerr << warning << '\n';
  std::cerr.flush();
  return anyFailed ? kExitFailure : 0;
}

}  // namespace velquor::logger
