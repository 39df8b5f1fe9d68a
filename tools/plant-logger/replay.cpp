#include "replay.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "console.h"
#include "format/checked_time.h"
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
  // speed: 0 as fast as possible, else the factor by which the recorded gaps shrink. keys:
  // standard input may bring keys; else it carries the capture and only signals count.
  Pacer(double speed, bool keys) : speed(speed), console(keys) {}

  // Returns once fd has something to read, or its end, so that reading it does not block; false
  // when the replay is to stop instead. The keys do not pause the reading, only the showing.
  bool waitForInput(int fd) {
    for (;;) {
      for (const ConsoleEvent event : console.poll(std::chrono::milliseconds(0))) handle(event);
      if (stopping) return false;
      pollfd source{fd, POLLIN, 0};
      // A signal cuts the wait short (poll is never restarted), and is seen above.
      if (::poll(&source, 1, static_cast<int>(kPollInterval.count())) == 1) return true;
    }
  }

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

  // The signal that stopped the replay; 0 for none.
  int getSignal() const { return signal; }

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
      if (stop->signal != 0) signal = stop->signal;
      printLine(stop->notice);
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
  // "-": the capture comes on standard input, which then brings no keys.
  const bool fromInput = options.capture == "-";
  if (fromInput && ::isatty(STDIN_FILENO) == 1) {
    return report(fail(
        "plant-logger: standard input: is a terminal, not a capture (cat run.vqc | plant-logger "
        "replay -)"));
  }
  std::vector<GuardedFile> guarded;
  if (!fromInput) {
    guarded.push_back({options.capture, "capture file"});
  } else if (struct stat input{}; ::fstat(STDIN_FILENO, &input) == 0 && S_ISREG(input.st_mode)) {
    // Only a file can be written over; a pipe or socket that is standard output as well is none.
    guarded.push_back({"/dev/stdin", "capture read from standard input"});
  }
  if (Status notGuarded = output.checkNotGuarded(options.output, guarded); !notGuarded.ok()) {
    return report(notGuarded.getFailure());
  }

  std::optional<CaptureReader> reader;
  try {
    if (fromInput) {
      reader.emplace("standard input", STDIN_FILENO);
    } else {
      reader.emplace(options.capture);
    }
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
  Pacer pacer(speed, !fromInput);
  try {
    while ((!fromInput || pacer.waitForInput(STDIN_FILENO)) && reader->next(packet)) {
      if (previousAt.has_value()) {
        offset = saturatingSum(offset, captureGap(*previousAt, packet.receivedAt));
      }
      previousAt = packet.receivedAt;
      if (!pacer.waitFor(offset)) break;
      if (!packetLog.log(
              {plant, packet.sequence, fromCaptureTime(packet.receivedAt), packet.bytes})) {
        // No capture is written here, so the output failed, and said so unless the pipe broke.
        // No worker runs that would need stopping.
        if (output.brokenPipe()) endWithBrokenPipe();
        return kExitFailure;
      }
    }
  } catch (const CaptureError& failure) {
    printLine(std::string("plant-logger: ") + failure.what());
    status = kExitFailure;
  }

  const auto end = previousAt.has_value() ? fromCaptureTime(packet.receivedAt)
                                          : std::chrono::system_clock::time_point{};
  packetLog.finish(end);
  if (packetLog.getUndecodable() != 0 || !output.writeError().empty()) status = kExitFailure;
  if (pacer.getSignal() != 0 && status == 0) status = 128 + pacer.getSignal();
  return status;
}

}  // namespace velquor::logger
