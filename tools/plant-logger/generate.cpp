#include "generate.h"

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "config/controller.h"
#include "configuration.h"
#include "emulation/packet_schedule.h"
#include "format/wire_format.h"
#include "host/replaced_file.h"
#include "host/text.h"
#include "options.h"
#include "output.h"
#include "record_writer.h"
#include "result.h"
#include "stop_signals.h"
#include "velquor/plant_description.h"

namespace velquor::logger {

const char* const kGenerateFooter =
    R"(Builds K packets of plant N at once, with the module's own generation and waits, and writes
them to CAPTURE, without loading the module and without waiting: a virtual clock starts at TIME
and moves on by each wait the emulator draws. The capture holds exactly what the emulator
started at TIME would send to a host that acknowledges at once, on a machine with no scheduling
delay: the emulator's engine is seeded from the whole second of TIME, each build from the whole
second it falls in, and every packet carries the time it would arrive. The same TIME gives the
same capture, byte for byte.

TIME is seconds since 1970 with an optional fraction, as date +%s.%N prints it, or an ISO 8601
time in UTC with an optional fraction: 2024-12-12T10:40:00Z, 2024-12-12T10:40:00.250Z. The
fraction decides on which side of a second each build falls. A capture holds the times from
1970-01-01T00:00:00Z to 2262-04-11T23:47:16.854775807Z; a TIME out of that range is refused,
and so is a leap second (23:59:60), which times since 1970 do not count.

The capture is written to a temporary file beside CAPTURE and renamed to CAPTURE once it is
whole: a failure, Ctrl-C, SIGTERM or SIGHUP leaves CAPTURE as it was. A CAPTURE that exists and
is no regular file (a FIFO, /dev/null) is written directly. Play it with plant-logger replay or
the replay module. The module's preparation lines go to standard error (--quiet drops them),
then one line saying what was written.

Exit status: 0 success, 1 failure (preparation refused, capture not written), 2 bad command line
or a CAPTURE that is the configuration file, 129, 130 and 143 after SIGHUP, Ctrl-C and
SIGTERM.)";

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// The last time a capture holds, as whole seconds and the nanoseconds after them.
constexpr std::int64_t kLastSecond = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
constexpr std::int64_t kLastNanoseconds = std::numeric_limits<std::int64_t>::max() % 1'000'000'000;
// Every time before the first or past the last that a capture holds, in either form.
constexpr const char* kOutOfRange =
    "out of range: a capture holds the times from 1970-01-01T00:00:00Z to "
    "2262-04-11T23:47:16.854775807Z";

// How many packets come between two looks at the stop flag: often enough that Ctrl-C ends a large
// run at once, seldom enough to cost nothing.
constexpr std::uint64_t kStopCheckInterval = 4096;

std::atomic<int> receivedSignal{0};

extern "C" void onStopSignal(int signalNumber) { receivedSignal.store(signalNumber); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// Whole seconds since 1970 and the digits of a fraction as nanoseconds; false past the last time.
bool toNanoseconds(std::int64_t seconds, std::string_view fraction, std::int64_t& time) {
  std::int64_t nanoseconds = 0;
  const std::string_view kept = fraction.substr(0, 9);
  for (const char digit : kept) nanoseconds = nanoseconds * 10 + (digit - '0');
  for (std::size_t i = kept.size(); i < 9; ++i) nanoseconds *= 10;
  if (seconds > kLastSecond || (seconds == kLastSecond && nanoseconds > kLastNanoseconds)) {
    return false;
  }
  time = seconds * kNanosecondsPerSecond + nanoseconds;
  return true;
}

std::int32_t numberAt(std::string_view text, std::size_t at, std::size_t digits) {
  std::int32_t value = 0;
  for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// "2024-12-12T10:40:00": the digits and separators where they belong.
bool hasDateTimeShape(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char expected = kShape[i];
    if (expected == 'd' ? !isDigit(text[i])
                        : !(text[i] == expected || (expected == 'T' && text[i] == 't'))) {
      return false;
    }
  }
  return true;
}

std::optional<std::int64_t> parseDateTime(std::string_view text, std::string& why) {
  using namespace std::chrono;
  std::string_view rest = text.substr(19);
  std::string_view fraction;
  if (!rest.empty() && rest.front() == '.') {
    const auto end = std::find_if_not(rest.begin() + 1, rest.end(), isDigit);
    fraction = rest.substr(1, static_cast<std::size_t>(end - rest.begin() - 1));
    if (fraction.empty()) return std::nullopt;
    rest.remove_prefix(1 + fraction.size());
  }
  if (rest.empty()) {
    why = "it gives no time zone: write the time in UTC, ending in Z";
    return std::nullopt;
  }
  if (!(rest == "Z" || rest == "z" || rest == "+00:00")) {
    const bool offset = rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') &&
                        isDigit(rest[1]) && isDigit(rest[2]) && rest[3] == ':' &&
                        isDigit(rest[4]) && isDigit(rest[5]);
    if (offset) why = "it is not in UTC: write the time in UTC, ending in Z";
    return std::nullopt;
  }

  const year_month_day date{year{numberAt(text, 0, 4)},
                            month{static_cast<unsigned>(numberAt(text, 5, 2))},
                            day{static_cast<unsigned>(numberAt(text, 8, 2))}};
  if (!date.ok()) {
    why = "there is no such date";
    return std::nullopt;
  }
  const std::int32_t hours = numberAt(text, 11, 2);
  const std::int32_t minutes = numberAt(text, 14, 2);
  const std::int32_t seconds = numberAt(text, 17, 2);
  if (hours == 23 && minutes == 59 && seconds == 60) {
    why =
        "23:59:60 is a leap second, which times since 1970 do not count: give 23:59:59 or the "
        "next day's 00:00:00";
    return std::nullopt;
  }
  if (hours > 23 || minutes > 59 || seconds > 59) {
    why = "there is no such time of day";
    return std::nullopt;
  }
  if (date.year() < year{1970}) {
    why = kOutOfRange;
    return std::nullopt;
  }
  const std::int64_t days = sys_days{date}.time_since_epoch().count();
  std::int64_t time = 0;
  if (!toNanoseconds(
          days * 86'400 + std::int64_t{hours} * 3'600 + std::int64_t{minutes} * 60 + seconds,
          fraction, time)) {
    why = kOutOfRange;
    return std::nullopt;
  }
  return time;
}

std::optional<std::int64_t> parseSeconds(std::string_view text, std::string& why) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (!allDigits(whole) || (point != std::string_view::npos && !allDigits(fraction))) {
    return std::nullopt;
  }
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  std::int64_t time = 0;
  if (error == std::errc::result_out_of_range ||
      seconds > static_cast<std::uint64_t>(kLastSecond) ||
      !toNanoseconds(static_cast<std::int64_t>(seconds), fraction, time)) {
    why = kOutOfRange;
    return std::nullopt;
  }
  return time;
}

std::string packets(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " packet" : " packets");
}

// The module's preparation of plant from configuration: its lines go to standard output (which
// RecordOutput has pointed at standard error); a refusal fails with its text and plant-logger's
// explanation.
Status prepare(Controller& controller, const std::string& configuration, std::int32_t plant) {
  if (Status readable = checkBeforeReading(configuration); !readable.ok()) return readable;
  if (controller.prepare()) return {};
  return moduleRefusal(controller.getErrorStream().str(), configuration, plant);
}

const char* signalWords(int signalNumber) {
  if (signalNumber == SIGHUP) return "hung up";
  return signalNumber == SIGINT ? "interrupted" : "terminated";
}

}  // namespace

std::optional<std::int64_t> parseStartTime(std::string_view text, std::string& why) {
  why =
      "not a time: give seconds since 1970 (as date +%s.%N prints them) or a UTC time such "
      "as 2024-12-12T10:40:00.5Z";
  // A negative number of seconds or a negative year, and a year of five digits or more, are
  // times all the same: out of range, as every other time before 1970 or past the last.
  if (text.size() > 1 && text.front() == '-') {
    const std::string_view magnitude = text.substr(1);
    std::string tooLarge;
    if (hasDateTimeShape(magnitude) || parseSeconds(magnitude, tooLarge).has_value() ||
        !tooLarge.empty()) {
      why = kOutOfRange;
    }
    return std::nullopt;
  }
  const auto yearDigits =
      static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), isDigit) - text.begin());
  if (yearDigits > 4 && hasDateTimeShape(text.substr(yearDigits - 4))) {
    why = kOutOfRange;
    return std::nullopt;
  }
  return hasDateTimeShape(text) ? parseDateTime(text, why) : parseSeconds(text, why);
}

GeneratedPackets writePackets(Plant& plant, std::int64_t start, std::uint64_t count,
                              CaptureWriter& capture, const std::atomic<int>& stop) {
  PacketSchedule<VirtualClock> schedule(plant, VirtualClock(start));
  GeneratedPackets written;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed) != 0) break;
    const std::span<const unsigned char> packet = schedule.next();
    // The host acknowledges at once, so the packet arrives as it is built, right after its wait.
    const std::int64_t receivedAt = schedule.getClock().getTime();
    capture.write(receivedAt, packet.data(), packet.size());
    if (written.packets == 0) written.first = receivedAt;
    written.last = receivedAt;
    ++written.packets;
    written.bytes += packet.size();
  }
  return written;
}

namespace {

// The whole mode: its last line on success, or the failure that ended it. A signal ends it as a
// failure too, with the status 128 and the signal's number.
Result<std::string> generate(const GenerateOptions& options) {
  const std::string& record = options.record;

  // The module's preparation prints to standard output; that goes to standard error (or nowhere
  // when quiet), as in a live run. Nothing else is written to standard output.
  RecordOutput output(options.quiet);
  const std::string configuration =
      options.config.empty() ? defaultConfiguration() : options.config;
  if (Status notGuarded = output.checkNotGuarded(record, {{configuration, "configuration file"}});
      !notGuarded.ok()) {
    return notGuarded.getFailure();
  }

  Controller controller(configuration, options.plant - 1);
  if (Status prepared = prepare(controller, configuration, options.plant); !prepared.ok()) {
    return prepared.getFailure();
  }
  const Result<PlantDescription> description = readPreparedPlant(configuration, options.plant);
  if (!description.ok()) return description.getFailure();

  // From here until the capture is whole or removed, a signal only asks the loop to stop.
  // No SA_RESTART: a wait for a FIFO's reader returns at once to look at the flag.
  const StopSignals stopSignals(&onStopSignal, 0);
  // A FIFO without a reader is waited for until one comes or a signal ends the wait.
  FileReplacement file;
  std::string error;
  if (!file.open(record, error, [] {
        ::poll(nullptr, 0, 100);
        return receivedSignal.load() == 0;
      })) {
    if (const int signalNumber = receivedSignal.load(); signalNumber != 0) {
      return Failure{128 + signalNumber, std::string("plant-logger: ") + signalWords(signalNumber) +
                                             " while waiting for a reader of " + record};
    }
    return fail("plant-logger: cannot write the capture to " + record + ": " + error);
  }
  const bool replacing = !file.writesDirectly();
  GeneratedPackets written;
  try {
    CaptureWriter capture(file.descriptor(), record, options.plant, description.getValue());
    written =
        writePackets(*controller.getPlant(), options.start, options.count, capture, receivedSignal);
    capture.close();
  } catch (const std::exception& failure) {
    file.discard();
    return fail(std::string("plant-logger: ") + failure.what());
  }
  if (const int signalNumber = receivedSignal.load(); signalNumber != 0) {
    file.discard();
    return Failure{128 + signalNumber, std::string("plant-logger: ") + signalWords(signalNumber) +
                                           " after " + packets(written.packets) + "; " +
                                           (replacing ? "no capture written to " + record
                                                      : "the capture is cut short")};
  }
  if (!file.close(error)) {
    return fail("plant-logger: cannot finish the capture " + record + ": " + error);
  }
  return "plant-logger: " + packets(written.packets) + ", " + std::to_string(written.bytes) +
         " bytes, received " + formatTime(fromCaptureTime(written.first)) + " to " +
         formatTime(fromCaptureTime(written.last)) + ", written to " + record;
}

}  // namespace

int generateCapture(const GenerateOptions& options) {
  const Result<std::string> generated = generate(options);
  if (!generated.ok()) return report(generated.getFailure());
  printLine(generated.getValue());
  return 0;
}

}  // namespace velquor::logger
