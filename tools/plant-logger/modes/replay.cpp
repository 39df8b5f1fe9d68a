#include "modes/replay.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "format/checked_time.h"
#include "host/text.h"
#include "log/log_writer.h"
#include "log/packet_log.h"
#include "output/console.h"
#include "output/output.h"
#include "result.h"
#include "velquor/capture.h"

namespace velquor::logger {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// A capture whose packets all share one time (one packet, say) gives --loop no gap to repeat;
// its rounds come this far apart.
constexpr nanoseconds kGapWithoutOne = std::chrono::seconds(1);

// Skipped packets between two looks at the console: passing over many packets for --from
// still hears a stop.
constexpr std::uint64_t kSkipsBetweenLooks = 4096;

// After a stop by a key or a signal, how long the output has to take what is still queued.
constexpr std::chrono::seconds kStopGrace{2};
// How long a wait on the log writer lasts before the console is heard again.
constexpr std::chrono::milliseconds kWriteInterval{20};

// Waits for each packet's moment at the chosen speed while it listens to the user: p and r pause
// and resume (a pause moves every later moment by its length), q, SIGINT and SIGTERM stop the
// replay. Main thread only.
class Pacer {
 public:
  // speed: the recorded gaps divided by its factor, none at max. keys: standard input may bring
  // keys; else it carries the capture and only signals count.
  Pacer(Speed speed, bool keys) : speed(speed), console(keys) {}

  // Returns once offset (recorded time after the first packet shown) has come; false when the
  // replay is to stop instead. The first call sets the moment that offsets count from.
  bool waitFor(nanoseconds offset) {
    if (!base.has_value()) base = Clock::now();
    for (;;) {
      const Clock::time_point now = Clock::now();
      const bool due = !paused && (speed.isMax() || now >= dueAt(offset));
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

  // Returns once fd has something to read, or its end, so that reading it does not block; false
  // when the replay is to stop instead. The keys do not pause the reading, only the showing.
  bool waitForInput(int fd) {
    for (;;) {
      if (!goesOn()) return false;
      pollfd source{fd, POLLIN, 0};
      // A signal cuts the wait short (poll is never restarted), and is heard above.
      if (::poll(&source, 1, static_cast<int>(kPollInterval.count())) == 1) return true;
    }
  }

  // Hears what comes within wait (nothing: what has come); false when the replay is to stop.
  bool goesOn(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    for (const ConsoleEvent event : console.poll(wait)) handle(event);
    return !stopping;
  }

  bool isStopping() const { return stopping; }
  // The signal that stopped the replay; 0 for none.
  int getSignal() const { return signal; }

 private:
  static constexpr std::chrono::milliseconds kPollInterval{100};

  // A moment past what the clock holds is its last one: a replay paced so far never arrives,
  // and still stops.
  Clock::time_point dueAt(nanoseconds offset) const {
    const auto scaled = std::chrono::duration_cast<Clock::duration>(speed.scale(offset));
    return saturatingSum(*base + shift, scaled);
  }

  void handle(ConsoleEvent event) {
    if (const std::optional<StopRequest> stop = stopRequestOf(event)) {
      // A second signal ends the process from its handler (whole_write.h); should its event
      // still come here, it changes nothing.
      if (stopping) return;
      signal = stop->signal;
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

  const Speed speed;
  Console console;
  std::optional<Clock::time_point> base;  // when the first packet shown was due
  Clock::duration shift{};                // the pauses so far
  bool paused = false;
  Clock::time_point pausedAt;
  bool stopping = false;
  int signal = 0;
};

// The path names a regular file ("-": standard input is one): a file can be read again from its
// start, a pipe cannot.
bool isRegularFile(const std::string& path) {
  struct stat status {};
  const int result = path == "-" ? ::fstat(STDIN_FILENO, &status) : ::stat(path.c_str(), &status);
  return result == 0 && S_ISREG(status.st_mode);
}

// One replay, round after round with --loop. A round is the capture's packets once; round k
// (from 0) numbers them on from k times the packets of a round and moves their times and their
// pace on by k periods, a period being the capture's span (its recorded gaps added up) and one
// mean gap. Every time of round k + 1 is then later than every time of round k. Packets numbered
// below --from are read, not shown, and their gaps not waited; --count ends the replay after that
// many shown. Main thread only.
class Replay {
 public:
  // No module prints here, so the records keep standard output to themselves anyway.
  explicit Replay(const LoggerOptions& options)
      : options(options), fromInput(options.capture == "-"), output(false) {}

  int run();

 private:
  Status open();
  // The next packet of the round, or null at its end. The first round reads the capture and says
  // a cut once; later rounds read what the first one found whole.
  const CapturedPacket* next();
  // Steps on to the next round; false, once said why, when there is none.
  bool nextRound();
  // Passes over whole rounds that --from leaves unshown; false when they cannot be counted.
  bool skipRounds();
  // The capture as messages name it.
  std::string sourceName() const { return fromInput ? "standard input" : options.capture; }
  // Shows packet, at offset from its round's first packet in recorded time; false when the
  // replay ends with it.
  bool show(const CapturedPacket& packet, std::uint64_t sequence, nanoseconds offset);
  // A line on standard error once the records queued so far are written, so that it follows
  // them and the lines their packets gave, as it follows them in the capture.
  void say(const std::string& line);
  // Waits while the writer writes what is queued: as long as it takes at the end, kStopGrace
  // once the replay was stopped (a second signal ends the process on its own, between two
  // records). Ends the writer and returns the packets that were not logged.
  std::uint64_t finishWriting();

  const LoggerOptions& options;
  const bool fromInput;
  RecordOutput output;
  // From before the capture and the output are opened, so that a stop ends the wait of an
  // output FIFO for its reader.
  std::optional<Pacer> pacer;
  std::optional<CaptureReader> reader;
  std::optional<PacketLog> packetLog;
  // Between the main thread and packetLog from the first packet shown; destroyed before the log.
  LogWriter writer;
  std::int32_t plant = 0;
  int status = 0;

  // --loop over what cannot be read again (a pipe): the first round's packets, kept.
  bool keep = false;
  std::vector<CapturedPacket> kept;
  CapturedPacket packet;

  // A failure that ends the replay has been said: a packet not written, a capture that cannot
  // be read again, a round past what a record holds. A cut ends only the first round.
  bool ended = false;

  std::uint64_t round = 0;
  std::uint64_t inRound = 0;   // packets of this round so far
  std::uint64_t perRound = 0;  // packets in a round, once the first has ended
  std::int64_t latestAt = std::numeric_limits<std::int64_t>::min();  // of the first round
  nanoseconds period{0};                                             // from one round to the next
  // Added to the recorded times in this round, and to the pace: round times period.
  nanoseconds shift{0};
  std::uint64_t sequenceBase = 0;  // added to the capture's numbers in this round

  std::optional<nanoseconds> firstShownOffset;  // the pace counts from the first packet shown
  std::uint64_t shown = 0;
  std::optional<std::chrono::system_clock::time_point> lastShownAt;
};

Status Replay::open() {
  if (fromInput && ::isatty(STDIN_FILENO) == 1) {
    return fail(
        "plant-logger: standard input: is a terminal, not a capture (cat run.vqc | plant-logger "
        "replay -)");
  }
  std::vector<GuardedFile> guarded;
  if (!fromInput) {
    guarded.push_back({options.capture, "capture file"});
  } else if (isRegularFile("-")) {
    // Only a file can be written over; a pipe or socket that is standard output as well is none.
    guarded.push_back({"/dev/stdin", "capture read from standard input"});
  }
  if (Status notGuarded = output.checkNotGuarded(options.output, guarded); !notGuarded.ok()) {
    return notGuarded;
  }
  try {
    if (fromInput) {
      reader.emplace("standard input", STDIN_FILENO);
    } else {
      reader.emplace(options.capture);
    }
  } catch (const CaptureError& failure) {
    return fail(std::string("plant-logger: ") + failure.what());
  }
  keep = options.loop && !isRegularFile(options.capture);
  plant = reader->getPlantNumber();
  packetLog.emplace(plant, reader->getDescription(), options.format, options.stats, output);
  // While a FIFO has no reader: the console a tenth of a second at a time, until a stop, which
  // leaves the records nowhere and the replay with nothing to show.
  const ReaderWait waitForReader = [this] { return pacer->goesOn(std::chrono::milliseconds(100)); };
  if (Status opened = output.open(options.output, guarded, waitForReader); !opened.ok()) {
    return opened;
  }
  return packetLog->writeHeader();
}

const CapturedPacket* Replay::next() {
  if (round != 0) {
    if (inRound == perRound) return nullptr;
    if (keep) return &kept[inRound++];
    try {
      if (inRound == 0) reader->rewind();
      if (reader->next(packet)) {
        ++inRound;
        return &packet;
      }
      say("plant-logger: " + sourceName() + ": holds fewer packets than it did, " +
          std::to_string(inRound) + " of " + std::to_string(perRound) + "; stopping");
    } catch (const CaptureError& failure) {
      say(std::string("plant-logger: ") + failure.what());
    }
    status = kExitFailure;
    ended = true;
    return nullptr;
  }
  try {
    if (fromInput && !pacer->waitForInput(STDIN_FILENO)) return nullptr;
    if (!reader->next(packet)) return nullptr;
  } catch (const CaptureError& failure) {
    // Said once: later rounds stop before the cut.
    say(std::string("plant-logger: ") + failure.what());
    status = kExitFailure;
    return nullptr;
  }
  ++inRound;
  latestAt = std::max(latestAt, packet.receivedAt);
  if (keep) kept.push_back(packet);
  return &packet;
}

bool Replay::nextRound() {
  if (round == 0) {
    perRound = inRound;
    if (perRound == 0) {
      say("plant-logger: --loop: the capture has no whole packet to play again");
      return false;
    }
  }
  // Every time of the coming round must fit in a record, and every number.
  const nanoseconds nextShift = saturatingSum(shift, period);
  std::int64_t shiftedLatest = 0;
  if (nextShift == nanoseconds::max() ||
      __builtin_add_overflow(latestAt, nextShift.count(), &shiftedLatest)) {
    say("plant-logger: --loop: the next round's times would pass the last time a record holds, "
        "2262-04-11T23:47:16.854Z; stopping");
    status = kExitFailure;
    ended = true;
    return false;
  }
  std::uint64_t base = 0;
  std::uint64_t last = 0;
  if (__builtin_add_overflow(sequenceBase, perRound, &base) ||
      __builtin_add_overflow(base, perRound, &last)) {
    say("plant-logger: --loop: the next round's packets would pass the last number a record "
        "holds; stopping");
    status = kExitFailure;
    ended = true;
    return false;
  }
  ++round;
  shift = nextShift;
  sequenceBase = base;
  inRound = 0;
  return skipRounds();
}

bool Replay::skipRounds() {
  // Only the rounds wholly before --from, less one, so that the checks of nextRound still stand
  // for the round that follows them.
  if (sequenceBase + perRound >= options.from) return true;
  const std::uint64_t rounds = (options.from - 1 - sequenceBase) / perRound;
  if (rounds < 2) return true;
  const std::uint64_t skipped = rounds - 1;
  std::int64_t nextShift = 0;
  std::int64_t shiftedLatest = 0;
  if (skipped > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      __builtin_mul_overflow(static_cast<std::int64_t>(skipped), period.count(), &nextShift) ||
      __builtin_add_overflow(shift.count(), nextShift, &nextShift) ||
      __builtin_add_overflow(latestAt, nextShift, &shiftedLatest)) {
    say("plant-logger: --loop: packet " + std::to_string(options.from) +
        " would come after the last time a record holds, 2262-04-11T23:47:16.854Z; stopping");
    status = kExitFailure;
    ended = true;
    return false;
  }
  round += skipped;
  shift = nanoseconds(nextShift);
  sequenceBase += skipped * perRound;  // below options.from
  return true;
}

bool Replay::show(const CapturedPacket& shownPacket, std::uint64_t sequence, nanoseconds offset) {
  const nanoseconds at = saturatingSum(shift, offset);
  if (!firstShownOffset.has_value()) firstShownOffset = at;
  if (!pacer->waitFor(saturatingDifference(at, *firstShownOffset))) return false;
  // No overflow: nextRound and skipRounds checked the round's latest time.
  const auto receivedAt = fromCaptureTime(shownPacket.receivedAt + shift.count());
  const ReceivedPacket received{plant, sequence, receivedAt, shownPacket.bytes};
  LogWriter::Push pushed = LogWriter::Push::full;
  while ((pushed = writer.push(received, kWriteInterval)) == LogWriter::Push::full &&
         pacer->goesOn()) {
  }
  // The output failed (said by the log, unless the pipe broke), or a stop came while the queue
  // was full.
  if (pushed != LogWriter::Push::queued || writer.failed()) return false;
  lastShownAt = receivedAt;
  ++shown;
  return options.count == 0 || shown < options.count;
}

void Replay::say(const std::string& line) {
  while (!writer.waitUntilWritten(kWriteInterval) && pacer->goesOn()) {
  }
  printLine(line);
}

std::uint64_t Replay::finishWriting() {
  writer.stopWaiting();
  std::optional<Clock::time_point> graceEnd;
  while (!writer.waitUntilWritten(kWriteInterval)) {
    if (!graceEnd.has_value() && !pacer->goesOn()) graceEnd = Clock::now() + kStopGrace;
    if (graceEnd.has_value() && Clock::now() >= *graceEnd) break;
  }
  return writer.finish();
}

int Replay::run() {
  pacer.emplace(options.speed, !fromInput);
  if (Status opened = open(); !opened.ok()) return report(opened.getFailure());
  writer.start({&*packetLog});
  bool goesOn = !pacer->isStopping();
  std::uint64_t skippedSinceLook = 0;
  while (goesOn) {
    // The recorded gaps of this round so far, added up: the replay is paced from one packet, so
    // that the waits do not drift from the recorded span.
    nanoseconds offset{0};
    std::optional<std::int64_t> previousAt;
    while (goesOn) {
      const CapturedPacket* const current = next();
      if (current == nullptr) break;
      if (previousAt.has_value()) {
        offset = saturatingSum(offset, captureGap(*previousAt, current->receivedAt));
      }
      previousAt = current->receivedAt;
      const std::uint64_t sequence = sequenceBase + current->sequence;
      if (sequence < options.from) {
        if (++skippedSinceLook % kSkipsBetweenLooks == 0) goesOn = pacer->goesOn();
        continue;
      }
      goesOn = show(*current, sequence, offset);
    }
    if (round == 0) {
      // The span and a mean gap, so that the next round follows the last packet as the
      // recorded packets followed each other.
      const nanoseconds meanGap =
          inRound > 1 ? offset / static_cast<std::int64_t>(inRound - 1) : nanoseconds(0);
      period = saturatingSum(offset, meanGap > nanoseconds(0) ? meanGap : kGapWithoutOne);
    }
    // A cut is said once and stops no round: the rounds after it play the whole packets.
    goesOn = goesOn && !ended && !pacer->isStopping() && options.loop && nextRound();
  }
  const std::uint64_t notWritten = finishWriting();
  // No capture is written here, so a failed log is the output's, which said so unless the pipe
  // broke.
  if (output.brokenPipe()) endWithBrokenPipe();
  if (writer.failed()) status = kExitFailure;
  if (shown == 0 && options.from > 1 && !ended && !pacer->isStopping()) {
    printLine("plant-logger: --from " + std::to_string(options.from) + ": the capture has " +
              plural(perRound == 0 ? inRound : perRound, "packet") + "; none shown");
  }
  packetLog->finish(lastShownAt.value_or(std::chrono::system_clock::time_point{}), false, shown);
  if (notWritten != 0) {
    printLine(notWrittenLine(notWritten, output.getName(), " within 2 s of the stop"));
    status = kExitFailure;
  }
  if (packetLog->getUndecodable() != 0 || !output.writeError().empty()) status = kExitFailure;
  if (pacer->getSignal() != 0 && status == 0) status = 128 + pacer->getSignal();
  return status;
}

}  // namespace

int replayCapture(const LoggerOptions& options) { return Replay(options).run(); }

}  // namespace velquor::logger
