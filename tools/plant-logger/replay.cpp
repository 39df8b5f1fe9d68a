#include "replay.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "hex_record.h"
#include "output.h"
#include "point_statistics.h"
#include "record_writer.h"
#include "statistics.h"
#include "velquor/capture.h"
#include "velquor/packet_decoder.h"

namespace velquor::logger {

namespace {

using Clock = std::chrono::steady_clock;

void printLine(const std::string& line) { std::cerr << line << std::endl; }

std::size_t valueCount(const DecodedPacket& packet) {
  std::size_t values = 0;
  for (const DecodedChannel& channel : packet.channels) values += channel.points.size();
  return values;
}

}  // namespace

std::optional<double> parseReplaySpeed(std::string_view text) {
  if (text == "max") return 0.0;
  if (text == "recorded") return 1.0;
  const std::string number(text);
  char* end = nullptr;
  const double factor = std::strtod(number.c_str(), &end);
  if (number.empty() || end != number.c_str() + number.size()) return std::nullopt;
  if (!std::isfinite(factor) || !(factor > 0.0)) return std::nullopt;
  return factor;
}

int replayCapture(const LoggerOptions& options) {
  const double speed = parseReplaySpeed(options.speed).value_or(0.0);  // checked by main
  // No module prints here, so the records keep standard output to themselves anyway.
  RecordOutput output(false);
  const std::vector<GuardedFile> guarded = {{options.capture, "capture file"}};
  const std::string refusal = output.refuseOverwriting(options.output, guarded);
  if (!refusal.empty()) {
    printLine(refusal);
    return kExitUsage;
  }

  std::optional<CaptureReader> reader;
  try {
    reader.emplace(options.capture);
  } catch (const CaptureError& failure) {
    printLine(std::string("plant-logger: ") + failure.what());
    return kExitFailure;
  }
  const PacketDecoder decoder(reader->getDescription());
  const RecordWriter writer(options.format, decoder.getDescription());
  PointStatistics points(decoder.getDescription());
  RunStatistics statistics;

  std::string error;
  bool refused = false;
  if (!output.open(options.output, guarded, error, refused)) {
    printLine(error);
    return refused ? kExitUsage : kExitFailure;
  }
  if (!output.write(writer.header())) {
    if (output.brokenPipe()) endWithBrokenPipe();
    printLine(output.writeError());
    return kExitFailure;
  }

  int status = 0;
  CapturedPacket packet;
  std::optional<std::int64_t> firstAt;
  const Clock::time_point startedAt = Clock::now();
  try {
    while (reader->next(packet)) {
      if (!firstAt.has_value()) firstAt = packet.receivedAt;
      if (speed > 0.0) {
        // Paced from the first packet, so that the gaps add up to the recorded span.
        const std::chrono::duration<double, std::nano> offset(
            static_cast<double>(packet.receivedAt - *firstAt) / speed);
        if (offset.count() > 0.0) {
          std::this_thread::sleep_until(startedAt +
                                        std::chrono::duration_cast<Clock::duration>(offset));
        }
      }
      const auto receivedAt = fromCaptureTime(packet.receivedAt);
      std::optional<DecodedPacket> decoded;
      std::string undecodable;
      try {
        decoded = decoder.decode(packet.bytes);
      } catch (const DecodeError& failure) {
        undecodable = failure.what();
      }
      bool written = true;
      if (options.hex) {
        written = output.write(hexRecord(receivedAt, packet.sequence, packet.bytes));
      } else if (decoded.has_value()) {
        written = output.write(writer.record(receivedAt, packet.sequence, *decoded));
      }
      if (decoded.has_value()) {
        points.add(*decoded);
      } else {
        status = kExitFailure;
        printLine("plant-logger: packet " + std::to_string(packet.sequence) + " (" +
                  std::to_string(packet.bytes.size()) +
                  " bytes) cannot be decoded: " + undecodable);
      }
      statistics.add(receivedAt, packet.bytes.size(),
                     decoded.has_value() ? valueCount(*decoded) : 0);
      if (!written) {
        if (output.brokenPipe()) endWithBrokenPipe();
        printLine(output.writeError());
        return kExitFailure;
      }
    }
  } catch (const CaptureError& failure) {
    printLine(std::string("plant-logger: ") + failure.what());
    status = kExitFailure;
  }

  const auto end = firstAt.has_value() ? fromCaptureTime(packet.receivedAt)
                                       : std::chrono::system_clock::time_point{};
  printLine(statistics.summary(end));
  if (options.stats) std::cerr << points.table() << std::flush;
  return status;
}

}  // namespace velquor::logger
