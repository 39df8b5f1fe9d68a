#include "replay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "console.h"
#include "format/checked_time.h"
#include "log_writer.h"
#include "output.h"
#include "packet_log.h"
#include "result.h"
#include "velquor/capture.h"

namespace velquor::logger {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for each packet's moment at the chosen speed while it listens to the user: p and r pause
// and resume (a pause moves every later moment by its length), q, SIGINT and SIGTERM stop the
// replay. Main thread only.
class Pacer {
 public:
  // speed: 0 as fast as possible, else the factor by which the recorded gaps shrink.
  explicit Pacer(double speed) : speed(speed) {}

  // Returns once offset (recorded time after the first packet) has come; false when the replay
  // is to stop instead.
  bool waitFor(std::chrono::nanoseconds offset) {
    for (;;) {
      const Clock::time_point now = Clock::now();
      const bool due = !paused && (speed == 0.0 || now >= dueAt(offset));
      std::chrono::milliseconds wait{0};
      if (!due) {
        wait = paused ? kPollInterval
                      : std::min(std::chrono::ceil<std::chrono::milliseconds>(dueAt(offset) - now),
                                 kPollInterval);
      }
      for (const ConsoleEvent event : console.poll(wait)) handle(event);
      if (stopping) return false;
      if (due) return true;
    }
  }

  // Listens to the user for up to wait; false once the replay is to stop.
  bool listen(std::chrono::milliseconds wait) {
    for (const ConsoleEvent event : console.poll(wait)) handle(event);
    return !stopping;
  }

  // The signal that stopped the replay; 0 for none.
  int getSignal() const { return signal; }
  bool isStopping() const { return stopping; }

 private:
  static constexpr std::chrono::milliseconds kPollInterval{100};

  // A moment past what the clock holds is its last one: a replay paced so far never arrives,
  // and still stops.
  Clock::time_point dueAt(std::chrono::nanoseconds offset) const {
    const auto scaled =
        std::chrono::duration_cast<Clock::duration>(saturatingQuotient(offset, speed));
    return saturatingSum(base + shift, scaled);
  }

  void handle(ConsoleEvent event) {
    if (const std::optional<StopRequest> stop = stopRequestOf(event)) {
      if (stop->signal != 0 && signal == 0) signal = stop->signal;
      if (!stopping) printLine(stop->notice);
      stopping = true;
      return;
    }
    if (event == ConsoleEvent::pauseKey) {
      if (paused) return;
      paused = true;
      pausedAt = Clock::now();
      printLine("plant-logger: paused; r resumes, q stops");
    } else {
      if (!paused) return;
      paused = false;
      shift += Clock::now() - pausedAt;
      printLine("plant-logger: resumed");
    }
  }

  const double speed;
  Console console;
  const Clock::time_point base = Clock::now();
  Clock::duration shift{};  // the pauses so far
  bool paused = false;
  Clock::time_point pausedAt;
  bool stopping = false;
  int signal = 0;
};

// After a stop by a key or a signal, how long the output has to take what is still queued.
constexpr std::chrono::seconds kStopGrace{2};
constexpr std::chrono::milliseconds kWriteInterval{20};

// Waits while the writer writes what is queued, listening to the user: as long as it takes at
// the end of the capture, kStopGrace once the replay was stopped (a second signal ends the
// process on its own, between two records). Returns the packets that were not logged.
std::uint64_t finishWriting(LogWriter& writer, Pacer& pacer) {
  std::optional<Clock::time_point> graceEnd;
  while (!writer.waitUntilWritten(kWriteInterval)) {
    pacer.listen(std::chrono::milliseconds(0));
    if (!graceEnd.has_value() && pacer.isStopping()) graceEnd = Clock::now() + kStopGrace;
    if (graceEnd.has_value() && Clock::now() >= *graceEnd) break;
  }
  return writer.finish();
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
  if (Status notGuarded = output.checkNotGuarded(options.output, guarded); !notGuarded.ok()) {
    return report(notGuarded.getFailure());
  }

  std::optional<CaptureReader> reader;
  try {
    reader.emplace(options.capture);
  } catch (const CaptureError& failure) {
    return report(fail(std::string("plant-logger: ") + failure.what()));
  }
  const std::int32_t plant = reader->getPlantNumber();
  PacketLog packetLog(plant, reader->getDescription(), options.format, options.stats, output);
  if (Status opened = output.open(options.output, guarded); !opened.ok()) {
    return report(opened.getFailure());
  }
  if (Status header = packetLog.writeHeader(); !header.ok()) return report(header.getFailure());

  int status = 0;
  CapturedPacket packet;
  std::optional<std::int64_t> previousAt;
  // The recorded gaps so far, added up: the replay is paced from the first packet, so that the
  // waits do not drift from the recorded span.
  std::chrono::nanoseconds offset{0};
  Pacer pacer(speed);
  std::optional<std::string> cut;  // where and why the capture stopped short
  LogWriter writer;
  writer.start({&packetLog});
  try {
    while (reader->next(packet)) {
      if (previousAt.has_value()) {
        offset = saturatingSum(offset, captureGap(*previousAt, packet.receivedAt));
      }
      previousAt = packet.receivedAt;
      if (!pacer.waitFor(offset)) break;
      const ReceivedPacket received{plant, packet.sequence, fromCaptureTime(packet.receivedAt),
                                    packet.bytes};
      LogWriter::Push pushed = LogWriter::Push::full;
      while ((pushed = writer.push(received, kWriteInterval)) == LogWriter::Push::full &&
             pacer.listen(std::chrono::milliseconds(0))) {
      }
      if (pushed != LogWriter::Push::queued || writer.failed()) break;
    }
  } catch (const CaptureError& failure) {
    cut = std::string("plant-logger: ") + failure.what();
    status = kExitFailure;
  }
  writer.stopWaiting();
  const std::uint64_t notWritten = finishWriting(writer, pacer);
  // After the records of every whole packet before the cut.
  if (cut.has_value()) printLine(*cut);
  // No capture is written here, so a failed log is the output's, which said so unless the pipe
  // broke.
  if (output.brokenPipe()) endWithBrokenPipe();
  if (writer.failed()) return kExitFailure;

  const auto end = previousAt.has_value() ? fromCaptureTime(packet.receivedAt)
                                          : std::chrono::system_clock::time_point{};
  packetLog.finish(end);
  if (notWritten != 0) {
    printLine(notWrittenLine(notWritten, output.getName(), " within 2 s of the stop"));
    status = kExitFailure;
  }
  if (packetLog.getUndecodable() != 0) status = kExitFailure;
  if (pacer.getSignal() != 0 && status == 0) status = 128 + pacer.getSignal();
  return status;
}

}  // namespace velquor::logger
