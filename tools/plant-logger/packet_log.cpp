/*
 * Takes the packets of one plant through capture, decoding, record output and statistics. A run
 * calls recordTo and writeHeader before the first packet, log for each packet, and finish once
 * after the last. Two flags, captureBroken and writeFailed, stay set after a failure, so log keeps
 * returning false and finish skips what can no longer be completed. The run statistics sit behind
 * a mutex, which log, pause, resume and finish take.
 */
#include "packet_log.h"

#include <cassert>
#include <iostream>
#include <utility>

#include "whole_write.h"

namespace velquor::logger {

namespace {

std::size_t valueCount(const DecodedPacket& packet) {
  std::size_t values = 0;
  for (const DecodedChannel& channel : packet.channels) values += channel.points.size();
  return values;
}

}  // namespace

// The description is moved into decoder, so writer and points read it back from there; decoder
// must stay declared before writer.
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

// When the constructor throws, capture stays empty, so log and finish pass it by.
Status PacketLog::recordTo(const std::string& path) {
  try {
    capture.emplace(path, plant, decoder.getDescription());
  } catch (const CaptureError& failure) {
    return fail(std::string("plant-logger: ") + failure.what());
  }
  return {};
}

bool PacketLog::log(const ReceivedPacket& packet) {
  assert(packet.plant == plant);
  // The packet's capture and its record are written whole before a second signal ends the run.
  const WholeWrite whole;
  // The exact bytes, decodable or not, before anything else can stop the run.
  if (capture.has_value() && !captureBroken) {
    // A failed capture write does not drop the packet: it is still decoded and written below, and
    // only the return value tells the caller to stop.
    try {
      capture->write(toCaptureTime(packet.receivedAt), packet.bytes.data(), packet.bytes.size());
    } catch (const CaptureError& failure) {
      printLine(std::string("plant-logger: ") + failure.what());
      captureBroken = true;
    }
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
  // No record (an undecodable packet in any format but hex) counts as written, so bad packets
  // alone never make log return false.
  const bool written = !record.has_value() || output.write(*record);
  if (decoded.has_value()) {
    if (points.has_value()) points->add(*decoded);
  } else {
    ++undecodable;
    printLine("plant-logger: packet " + std::to_string(packet.sequence) + " (" +
              std::to_string(packet.bytes.size()) + " bytes) cannot be decoded: " + whyUndecodable);
  }
  {
    // An undecodable packet still counts, with its bytes and zero values.
    const std::lock_guard<std::mutex> lock(statisticsMutex);
    statistics.add(packet.receivedAt, packet.bytes.size(),
                   decoded.has_value() ? valueCount(*decoded) : 0);
  }
  // Only the first failure is reported, and a broken pipe not even then.
  if (!written && !writeFailed) {
    writeFailed = true;
    if (!output.brokenPipe()) printLine(output.writeError());
  }
  return !writeFailed && !captureBroken;
}

bool PacketLog::pause(TimePoint at) {
  const std::lock_guard<std::mutex> lock(statisticsMutex);
  // False means nothing changed, so a pause already running keeps its start.
  if (statistics.isPaused()) return false;
  statistics.pause(at);
  return true;
}

bool PacketLog::resume(TimePoint at) {
  const std::lock_guard<std::mutex> lock(statisticsMutex);
  if (!statistics.isPaused()) return false;
  statistics.resume(at);
  return true;
}

void PacketLog::finish(TimePoint end) {
  {
    const std::lock_guard<std::mutex> lock(statisticsMutex);
    printLine(statistics.summary(end));
  }
  if (points.has_value() && !writer.hasStatsRecords()) std::cerr << points->table() << std::flush;
  if (capture.has_value() && !captureBroken) {
    try {
      capture->close();
    } catch (const CaptureError& failure) {
      printLine(std::string("plant-logger: ") + failure.what());
      captureBroken = true;
    }
  }
  // Records for programs go with the packet records, after the last of them, each written whole
  // before a second signal ends the process; the CSV header goes with the first.
  if (points.has_value() && writer.hasStatsRecords() && !writeFailed) {
    // With records A and B the writes are header + A, then B; without records no header is written
    // either.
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
