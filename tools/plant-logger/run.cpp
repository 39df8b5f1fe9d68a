#include "run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>

#include "configuration.h"
#include "console.h"
#include "session.h"
#include "velquor/host_session.h"
#include "velquor/packet_decoder.h"

namespace velquor::logger {

namespace {

// How often the main thread looks at the end of the run, the deadline and the console.
constexpr std::chrono::milliseconds kMainLoopInterval{100};

std::size_t valueCount(const DecodedPacket& packet) {
  std::size_t values = 0;
  for (const DecodedChannel& channel : packet.channels) values += channel.points.size();
  return values;
}

}  // namespace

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
  std::ostream& out = options.output.empty() ? std::cout : file;

  const std::unique_ptr<HostSession> session = openSession(options);
  if (session == nullptr) return kExitFailure;
  try {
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
      statistics.add(packet.receivedAt, packet.bytes.size(), valueCount(decoded.packet));
      const bool countReached = options.count != 0 && statistics.getPackets() >= options.count;
      outputFailed = !out.good();
      if (countReached || outputFailed) {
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
  const auto requestStop = [&](const char* notice) {
    if (!stopping && notice != nullptr) std::cerr << "plant-logger: " << notice << std::endl;
    stopping = true;
    session->stop();
  };

  try {
    while (!session->waitForEnd(std::chrono::milliseconds(0))) {
      auto wait = kMainLoopInterval;
      if (!stopping && deadline != std::chrono::steady_clock::time_point::max()) {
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

}  // namespace velquor::logger
