#include "log/packet_log.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iostream>
#include <utility>

#include "host/text.h"
#include "output/whole_write.h"

namespace velquor::logger {

namespace {

std::size_t valueCount(const DecodedPacket& packet) {
  std::size_t values = 0;
  for (const DecodedChannel& channel : packet.channels) values += channel.points.size();
  return values;
}

}  // namespace

PacketLog::PacketLog(std::int32_t plant, PlantDescription description, OutputFormat format,
                     bool stats, RecordOutput& output)
    : plant(plant),
      decoder(std::move(description)),
      writer(format, decoder.getDescription()),
      output(output) {
  if (stats) points.emplace(decoder.getDescription());
}

Status PacketLog::writeHeader() {
  if (output.write(writer.header())) return {};
  if (output.brokenPipe()) endWithBrokenPipe();
  return fail(output.writeError());
}

Status PacketLog::recordTo(const std::string& path) {
  std::vector<FileIdentity> taken;
  return recordTo(path, {}, taken);
}

Status PacketLog::recordTo(const std::string& path, const std::vector<GuardedFile>& guarded,
                           std::vector<FileIdentity>& taken, const ReaderWait& waitForReader) {
  Result<std::unique_ptr<CaptureOutput>> created =
      isStandardOutput(path)
          ? CaptureOutput::onStandardOutput(output, plant, decoder.getDescription())
          : CaptureOutput::create(path, plant, decoder.getDescription(), guarded, taken,
                                  waitForReader);
  if (!created.ok()) return created.getFailure();
  capture = std::move(created.getValue());
  if (capture == nullptr) return {};
  if (const std::optional<FileIdentity> identity = capture->getFile().getIdentity()) {
    taken.push_back(*identity);
  }
  return {};
}

namespace {

// The longest wait before one of the plant's build attempts. A longer gap between two packets
// is a silence the log names when the next packet comes (a stall, or builds that selected
// nothing); the run goes on, since only --count, --duration, a key or a signal end it.
constexpr std::chrono::seconds kLongestAttemptWait{3};

// Seconds to the millisecond, as the silence lines give them.
std::string secondsText(std::chrono::duration<double> seconds) {
  return shortestDouble(std::round(seconds.count() * 1000.0) / 1000.0);
}

}  // namespace

bool PacketLog::log(const ReceivedPacket& packet) {
  assert(packet.plant == plant);
  std::optional<std::chrono::duration<double>> firstSilence;
  {
    const std::lock_guard<std::mutex> lock(statisticsMutex);
    if (lastReceived.has_value() && packet.receivedAt - *lastReceived > kLongestAttemptWait) {
      const std::chrono::duration<double> silence = packet.receivedAt - *lastReceived;
      if (++silences == 1) firstSilence = silence;
      longestSilence = std::max(longestSilence, silence);
    }
    lastReceived = packet.receivedAt;
  }
  // One line for the first: a plant whose builds often select nothing (few channels) has many,
  // which the end counts.
  if (firstSilence.has_value()) {
    printLine("plant-logger: packet " + std::to_string(packet.sequence) + " came " +
              secondsText(*firstSilence) + " s after the one before, a silence longer than the " +
              std::to_string(kLongestAttemptWait.count()) +
              " s a build attempt waits at most; the run goes on (later ones are counted at the "
              "end)");
  }
  // The packet's capture and its record are written whole before a second signal ends the run.
  const WholeWrite whole;
  // The exact bytes, decodable or not, before anything else can stop the run.
  if (capture != nullptr && !captureBroken && !capture->write(packet.receivedAt, packet.bytes)) {
    if (!capture->getError().empty()) printLine("plant-logger: " + capture->getError());
    captureBroken = true;
    // Given up on: the record is not tried, so the capture alone names the file that held it.
    if (capture->getFile().wasGivenUp()) return false;
  }
  std::optional<DecodedPacket> decoded;
  std::string whyUndecodable;
  try {
    decoded = decoder.decode(packet.bytes.data(), packet.bytes.size());
  } catch (const DecodeError& failure) {
    whyUndecodable = failure.what();
  }
  const std::optional<std::string> record =
      writer.record(packet, decoded.has_value() ? &*decoded : nullptr);
  const bool written = !record.has_value() || output.write(*record);
  // A packet whose record a stop gave up on counts among those not written, not here.
  if (output.wasGivenUp()) return false;
  if (decoded.has_value()) {
    if (points.has_value()) points->add(*decoded);
  } else {
    ++undecodable;
    printLine("plant-logger: packet " + std::to_string(packet.sequence) + " (" +
              std::to_string(packet.bytes.size()) + " bytes) cannot be decoded: " + whyUndecodable);
  }
  // The summary counts what reached the output: a record that failed is no packet written.
  if (written) {
    const std::lock_guard<std::mutex> lock(statisticsMutex);
    statistics.add(packet.receivedAt, packet.bytes.size(),
                   decoded.has_value() ? valueCount(*decoded) : 0);
  }
  if (!written && !writeFailed) {
    writeFailed = true;
    if (const std::string error = output.writeError(); !error.empty()) printLine(error);
  }
  return !writeFailed && !captureBroken;
}

bool PacketLog::pause(TimePoint at) {
  const std::lock_guard<std::mutex> lock(statisticsMutex);
  if (statistics.isPaused()) return false;
  statistics.pause(at);
  lastReceived.reset();  // a pause's silence is no stall
  return true;
}

bool PacketLog::resume(TimePoint at) {
  const std::lock_guard<std::mutex> lock(statisticsMutex);
  if (!statistics.isPaused()) return false;
  statistics.resume(at);
  return true;
}

void PacketLog::giveUp() {
  output.giveUp();
  if (capture != nullptr) capture->getFile().giveUp();
}

bool PacketLog::readerGone() const {
  return output.readerGone() || (capture != nullptr && capture->getFile().readerGone());
}

bool PacketLog::brokenPipe() const {
  return output.brokenPipe() || (capture != nullptr && capture->getFile().brokenPipe());
}

std::string PacketLog::givenUpOn() const {
  if (output.wasGivenUp()) return output.getName();
  if (capture != nullptr && capture->getFile().wasGivenUp()) return capture->getFile().getName();
  return {};
}

void PacketLog::finish(TimePoint end, bool namePlant, std::optional<std::uint64_t> received) {
  if (namePlant) {
    printLine("Plant " + std::to_string(plant) + ", " +
              std::string(decoder.getDescription().getName()));
  }
  {
    const std::lock_guard<std::mutex> lock(statisticsMutex);
    if (silences > 1) {
      printLine("plant-logger: " + std::to_string(silences) + " silences longer than " +
                std::to_string(kLongestAttemptWait.count()) + " s, the longest " +
                secondsText(longestSilence) + " s");
    }
    printLine(statistics.summary(end, received));
  }
  if (points.has_value() && !writer.hasStatsRecords()) std::cerr << points->table() << std::flush;
  if (capture != nullptr && !captureBroken && !capture->close()) {
    printLine("plant-logger: " + capture->getError());
    captureBroken = true;
  }
  // Records for programs go with the packet records, after the last of them, each written whole
  // before a second signal ends the process; the CSV header goes with the first.
  if (points.has_value() && writer.hasStatsRecords() && !writeFailed && !output.wasGivenUp()) {
    std::string header = writer.statsHeader();
    for (const std::string& record : writer.statsRecords(plant, *points)) {
      const WholeWrite whole;
      if (!output.write(header + record)) {
        writeFailed = true;
        if (output.brokenPipe()) endWithBrokenPipe();
        printLine(output.writeError());
        break;
      }
      header.clear();
    }
  }
}

}  // namespace velquor::logger
