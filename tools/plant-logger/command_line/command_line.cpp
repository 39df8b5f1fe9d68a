/*
 * Turns the arguments of plant-logger into a Command, or into a refusal that says what is wrong.
 * One table of options drives both the parsing and the help text. The arguments are first searched
 * for a request to print, then split into options and operands while the mode is still unknown.
 * Next the mode is settled, the operands and options are checked against it, and the setter in
 * each option's row stores the converted value. The steps depend on this order, since a setter may
 * assume that its option applies to the mode. Nothing is kept between calls.
 */
#include "command_line/command_line.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "format/wire_format.h"
#include "host/record_writer.h"
#include "host/speed.h"
#include "host/utc_time.h"

namespace velquor::logger {

namespace {

// The prose of each mode's help, after its options. The options' lines come from kOptions.
constexpr const char* kRunFooter =
    R"(Runs the plant emulator module (libVelquorPlantEmulator.so) and logs every measurement
packet it sends. Without CONFIG the bundled VelquorPlants.txt is used.

Options stand before or after CONFIG and the mode word, and mean the same wherever they stand;
an option that does not apply to the mode is refused. A value follows its option (--count 3)
or is joined to it by = (--count=3). A value that begins with - is written joined
(--output=-x.txt), except - itself where it stands for standard output or input. -- ends the
options: every argument after it is a file name.

Standard output carries the records and nothing else: one record per packet, to standard
output or to --output FILE ("-" is standard output), each written whole and at once. It gives
the receive time (UTC, ISO 8601 with milliseconds), the packet's sequence number and size,
and every channel's points with their types and values; jsonl and csv add, for programs, the
plant's number and the receive time as an integer of nanoseconds since 1970 UTC (time_ns).
  table  readable; the default. Control characters and bytes that are no UTF-8 in a name are
         shown as escapes (\n, \t, \xHH, \uHHHH), so a name stays on its line
  jsonl  one JSON object per line: {"time","time_ns","packet","bytes","plant","plant_number",
         "channels":[{"name","points":[{"name","type","value"}]}]}; values of integer types are
         JSON integers. A name that is no valid UTF-8 has U+FFFD for its bad bytes, and its
         exact bytes follow as lowercase hex under the same key with "_bytes" added:
         "name_bytes", "type_bytes", "plant_bytes"
  csv    a header row, then one row per value:
         time,packet,channel,point,type,value,plant_number,time_ns; a field holding a quote, a
         comma or a line end is quoted (RFC 4180); rows end in LF
  hex    one line per packet: time, sequence number, size, and last the packet's exact bytes
         as one run of lowercase hex digits
The module's own progress lines go to standard error, unchanged (--quiet drops them), with
plant-logger's notices and, at the end, a summary: packets, values, bytes, mean and longest
interval between packets (running time only) and the time spent paused. It counts the records
written; where some packet's record was not (a full disk, a stop), it says the packets
received and those written apart: Summary: 253 packets received, 0 written, ...

FILE is opened, and emptied, only once the preparation has succeeded; an output that is the
configuration file or the module itself (by any path or link) is refused. A FIFO that nobody
reads yet is waited for, with a line saying so; q, Ctrl-C or SIGTERM end the wait with the
summary. A file-size limit (ulimit -f) fails a write as a full disk does. --record CAPTURE
writes, beside the records, a capture file under the same rules: every packet's exact bytes
with its receive time, and the plant's description (see plant-logger replay --help). With
--record - the capture goes to standard output (never a terminal) and the records to --output
FILE, or nowhere without it. Two outputs that are one file (--output, --record, standard
output, by any path or link) are refused before anything is opened.

--stats gives every point's count, min, mean, max and last value at the end. In table and hex
it is a table on standard error, after the summary. In jsonl and csv it is records, written
after the last packet record where the records go:
  jsonl  one object per point: {"record":"stats","plant","plant_number","channel","point",
         "type","count","min","mean","max","last"} (a packet record has no "record" key)
  csv    a header row record,plant_number,channel,point,type,count,min,mean,max,last, then one
         row per point, each beginning with stats
min, max and last are integers for the integer types; a point that never came has a count of
0 and null (jsonl) or empty (csv) values.

--plant 1,3 or --plant all (every plant CONFIG declares) runs one emulator worker per plant
from the one loaded module; every record names its plant. A worker draws its waits from an
engine seeded with the calendar second it starts in, so plants started within one second (as
they are, one after the other) draw the same waits and send in step; --stagger starts each
plant in a second of its own, about a second after the one before, so that they do not. --count counts the packets of each
plant; the summary and --stats come per plant; --record needs {plant} in its name, which each
plant's capture gets the plant's number for (--record 'run-{plant}.vqc').

Stopping: --count, --duration, the key q, Ctrl-C or SIGTERM, and SIGHUP as SIGTERM. Each
stops the emulator through its stop protocol (every worker's, with several plants); the end
can take up to the emulator's next packet, about 3 s, and a few seconds more for a plant of one
or two channels, whose builds of a whole second can select nothing and are retried. The records are written by a thread of
their own, through a queue: an output that takes them slowly slows the emulator down, and none
is lost to it, and a stop reaches the emulator whatever the output does. After --count and
--duration the records still queued are written as fast as the output takes them; after q,
Ctrl-C, SIGTERM or SIGHUP within 2 s more, and what the output did not take by then is counted
on standard error, with status 1. A second of these signals during the stop ends plant-logger
at once, after the record being written, without the summary, with its status. The keys p
and r pause and resume; a packet the emulator is already building still comes after p. When
standard input is a terminal the keys act as they are typed; otherwise standard input is read
a line at a time, a line holding p, r or q acting as that key (printf 'p\nr\nq\n' | ...), and
the end of the input changes nothing.

--check prepares every plant the file declares, one after the other, without running the
emulator, and prints one verdict line per plant on standard output: its channels and points,
or the module's exact failure text. Where that text says too little, plant-logger's line
follows on standard error: for a file that is no JSON, PATH:LINE:COLUMN: and what is found
there; for a plant the module cannot parse, the channel that has no points. It warns on
standard error, with the JSON Pointer of the value in the file, about what the module accepts
silently: a value of another JSON type than the module reads (which it takes as empty, the
empty text or 0), a missing Min, Max, "Plants" or "Number of plants", a "Number of plants" that
is no whole number from 1 to 10, Min above Max, integer ranges past 32 bits, keys that differ
from the module's keys only in case or spacing, keys given twice, types outside the eleven,
control bytes, NUL or bytes that are no UTF-8 in names, repeated point names, more or fewer
descriptions than "Number of plants". Warnings change nothing unless --strict makes them fail
the check; the verdict line of a plant they fail then says "fails --strict".

--list prints the plant's channels and points without running the emulator: name, type, the
width of the value in a packet and the range the module draws from (after it swaps a reversed
range and truncates and clamps an integer range to 32 bits).

Exit status: 0 success, 1 failure (module not loaded, configuration not readable or changed
while it was read, preparation refused, output not written, packet not decodable, a plant that
fails --check), 2 bad command line (a line says what is wrong, then "Try 'plant-logger
--help'."), an output that would overwrite the configuration or the module, or two outputs
that are one file, 129, 130 and 143 after SIGHUP, Ctrl-C and SIGTERM
(once the records and the summary are complete). A reader that goes away (| head) ends the run
quietly, as a broken pipe ends any tool.)";

// helpOf puts the option lines before this text and a line end after it, so the text itself ends
// without one. The factor bounds in it are plain text that repeats kSlowestSpeed and
// kFastestSpeed; a change of either constant has to be made here and in the refusal of replaySpeed
// too.
constexpr const char* kReplayFooter =
    R"(Shows a capture file written by --record or generate as the live run showed it, with the same
records, times and sequence numbers, in any format, without loading the module: the capture
carries the plant's description. --speed max (the default) goes as fast as it can, recorded
keeps the recorded gaps between packets, a factor such as 2 plays that many times faster (from
1e-18 to 1e18). --stats gives every point's figures at the end, as in a live run (see
plant-logger --help). As in a live run, p and r pause and resume, and q, Ctrl-C, SIGTERM and
SIGHUP stop after the records so far and the summary (status 130, 143 and 129 after the
signals); a second signal during the stop ends the replay at once. As in a live run the records
are written by a thread of their own, so a stop ends the replay whatever the output does: what
the output did not take within 2 s of the stop is counted on standard error, with status 1.

--from N starts at the packet of sequence number N: the packets before it are read, not shown,
and their gaps not waited. --count K shows K packets, then stops (status 0). --loop plays the
capture again after its last packet, and again, until q, Ctrl-C, SIGTERM or --count: the
numbers go on counting (a capture of 5 packets plays 6 to 10 next), and each round's times are
the recorded ones moved on by the capture's span (its first packet to its last) and one mean
gap, so the next round's first packet follows the last one as the recorded packets follow each
other, and every time is later than the round's before; a capture of one packet, or of packets
all at one time, loops a second apart. --from counts across the rounds. A cut capture loops
over its whole packets, the cut said once (status 1). A loop stops, with status 1, where its
next round would pass the last time a record holds (2262-04-11T23:47:16.854Z). With --loop, a
capture read from a pipe is kept in memory after its first round; a file is read again.

CAPTURE - reads the capture from standard input (cat run.vqc | plant-logger replay -), each
packet as soon as it has come whole, so a capture still being written plays as it grows. No
keys are read then, as standard input carries the capture: Ctrl-C and SIGTERM stop, at once
even while the input brings nothing. A terminal on standard input is refused.

A capture cut off (a killed run, a full disk) shows every whole packet before the cut and then
says on standard error where and why it stopped; the status is 1 then. A file that is no
capture, or of an unknown format version, is refused in one line.

Capture format (little-endian, append-only): the signature "VQCAPT\r\n" (8 bytes),
the format version (4 bytes, 1), the plant number (4), the size of the plant description (4)
and the description; then per packet its receive time (8 bytes, nanoseconds since 1970 UTC),
its size (4) and its exact bytes.)";

constexpr const char* kGenerateFooter =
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

// The window of 65536 packets stands here and again in the help of --window's row. Both are plain
// text, tied to no constant in this code, so they must be changed together with the default
// itself.
constexpr const char* kVerifyFooter =
    R"(Compares a logger's own recording with the capture of what the plant sent (from --record,
generate or a test module's capture) and says what differs, each fault under its id:
  packet-missing       a packet sent and not recorded
  packet-duplicated    a packet recorded more than once
  packet-out-of-order  a packet recorded after one that was sent later than it
  value-changed        a value differs (integers exactly, reals bit for bit unless --tolerance
                       or --relative allows more; NaN equals NaN, +0 and -0 differ)
  point-missing        the packet carried the point, its record lacks it
  point-not-sent       a value for a point the packet did not carry, or a packet never sent
  point-misplaced      a value recorded under another point or channel of the packet
  time-skew            the stored time lies further than --time-tolerance from the sent time
                       (only where packets are matched by number)
  plant-wrong          a packet recorded under another plant number
The first occurrence of each id is one line on standard error, plant-logger verify: ID: WHAT,
as it is found; later ones are counted. A summary line follows: N packets sent, M recorded; and
no fault, or each id found with its count. A sent packet whose bytes do not decode (a
scenario's malformed packet) is expected in no recording: never missing, and the summary says
N packets sent (U undecodable, expected in no recording). Standard output stays empty, unless
--report - or --junit - writes there.

RECORDED is JSON Lines or CSV (told by its first byte unless --format says), one value per row
or line, or one packet per line as plant-logger's jsonl records, with plant-logger's columns:
plant_number, packet, time_ns or time, channel, point, value, and type, which is read past.
Only channel, point and value are needed. --column packet=seq maps a column of ours to the
recording's own name, once per column. plant-logger's own records are read unchanged
(--format jsonl or csv, with or without --stats). RECORDED - reads standard input.

Packets are matched by number when the recording has packet numbers; else by time (time_ns, or
time as seconds since 1970 or a UTC time such as 2024-12-12T10:40:00.5Z), the sent time within
--time-tolerance of the stored one; else by order alone. By number, sent packets are kept from
the oldest not yet recorded up to --window packets past it (65536): a packet the recording has
gone that far past without it is counted packet-missing, and a record of it later still is
counted packet-out-of-order too. By time or order a record is looked for among the next 64
packets not recorded yet.

--report FILE writes the findings as JSON ({"sent","undecodable","recorded","faults":[{"id",
"count","first_packet","message"}],"largest_difference"};
VelquorRecordingCheckReport.schema.json),
--junit FILE as JUnit XML, one test case per id with a failure for each id found. Each is
written whole, to a temporary file renamed over FILE, once the comparison is done; - writes it
to standard output.

Exit status: 0 no fault, 1 a fault, or a file that cannot be read or written (a recording that
is no JSON Lines or CSV, lacks a column or holds no number where one is needed is named with
its line; it is never taken for a missing packet), 2 bad command line.)";

// usageError appends this as a second line, so a refusal tells what is wrong first and where to
// read on after it.
constexpr const char* kTryHelp = "Try 'plant-logger --help'.";

// The steady clock counts nanoseconds in 64 bits from about the machine's start: about 292
// years in all. A deadline this far ahead always fits.
constexpr double kMaxDurationSeconds = 9.0e9;
// A replay's factor turns a recorded gap of G nanoseconds into one of G / factor; both bounds
// keep a nanosecond, and the longest gap a capture holds, within what the clock counts.
constexpr double kSlowestSpeed = 1e-18;
// At the slowest factor a gap of 1 ns becomes 1e18 ns, about 31.7 years. At the fastest, a gap of
// the full signed 64-bit range, about 9.2e18 ns, shrinks to about 9 ns and does not vanish.
constexpr double kFastestSpeed = 1e18;

// One bit per mode lets a single row of kOptions apply to several modes and lets a test for a mode
// be one AND. A new mode needs its bit in kEveryMode as well, or --quiet would be refused there
// and --help would be left out of its option lines.
constexpr unsigned kRun = modeBit(Mode::run);
constexpr unsigned kCheck = modeBit(Mode::check);
constexpr unsigned kList = modeBit(Mode::list);
constexpr unsigned kReplay = modeBit(Mode::replay);
constexpr unsigned kGenerate = modeBit(Mode::generate);
constexpr unsigned kVerify = modeBit(Mode::verify);
constexpr unsigned kEveryMode = kRun | kCheck | kList | kReplay | kGenerate | kVerify;

// The modes: the word that asks for one (a mode word, or the flag of --check and --list; none
// for a live run) and how a refusal names it.
struct ModeRow {
  Mode mode;
  // Empty for a live run, which is what the command line means when it names no mode.
  std::string_view word;
  bool flag;  // word is an option, not a mode word
  std::string_view phrase;
};

// The order of the rows is the order in which a refusal lists modes. A mode without a row here
// would have an empty phrase and could not be asked for by word or flag.
constexpr ModeRow kModes[] = {
    {Mode::run, "", false, "a live run"},
    {Mode::check, "--check", true, "--check"},
    {Mode::list, "--list", true, "--list"},
    {Mode::replay, "replay", false, "replay"},
    {Mode::generate, "generate", false, "generate"},
    {Mode::verify, "verify", false, "verify"},
};

std::string_view phraseOf(Mode mode) {
  for (const ModeRow& row : kModes) {
    if (row.mode == mode) return row.phrase;
  }
  return "";
}

// The mode a mode word asks for; nothing for any other text.
std::optional<Mode> modeOfWord(std::string_view text) {
  for (const ModeRow& row : kModes) {
    // The test for an empty word matters because a live run's row has one: an empty argument would
    // otherwise match it, be taken away as a mode word, and never reach the refusal of an empty
    // CONFIG. Flags are passed over because modeOf finds them among the options.
    if (!row.flag && !row.word.empty() && row.word == text) return row.mode;
  }
  return std::nullopt;
}

// "a live run, replay and generate": the modes of the bits, in the order of kModes.
std::string phraseOf(unsigned modes) {
  std::vector<std::string_view> phrases;
  for (const ModeRow& row : kModes) {
    if ((modes & modeBit(row.mode)) != 0) phrases.push_back(row.phrase);
  }
  std::string text;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    // The separator is chosen before each phrase but the first: the last one gets " and ", the
    // others a comma. With three phrases, i = 1 gives ", " and i = 2 gives " and "; with two, i =
    // 1 is already the last, so no comma appears.
    if (i != 0) text += i + 1 == phrases.size() ? " and " : ", ";
    text += phrases[i];
  }
  return text;
}

// A refusal of the command line: the line, and where to read how it goes.
Failure usageError(const std::string& line) {
  // Functions that return a Result or a Status can both return this Failure directly, so a refusal
  // passes unchanged from a reader through its setter to the caller of parseCommandLine.
  return refuse("plant-logger: " + line + "\n" + kTryHelp);
}

// An option as the command line gives it: its name and, for an option that takes one, its value.
struct GivenOption {
  std::string name;
  // Empty for a flag. For an option that takes a value, splitArguments has refused the empty text,
  // so the setters need not test for it.
  std::string value;
};

// std::from_chars stops at the first character it cannot use and still reports success, so "12abc"
// would read as 12, and for a signed type it takes a leading minus. Testing the whole text first
// closes both ways in. Empty text is no number either, which also refuses the gap in "1,,3".
bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The readers of the values: each takes the option as given and gives its value in the type
// the mode reads, or the refusal that names the option and its text.

// A count of packets or a sequence number: a whole number of 1 or more that 64 bits hold.
Result<std::uint64_t> packetNumber(const GivenOption& option) {
  const std::string& text = option.value;
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // On overflow from_chars leaves value at 0, so the next test would call 18446744073709551616 no
  // whole number of 1 or more. This one comes first to give the true reason. It asks for digits
  // throughout, because a long run of digits followed by a letter overflows as well but is no
  // number at all.
  if (allDigits(text) && error == std::errc::result_out_of_range) {
    return usageError(option.name + " " + text +
                      ": more packets than plant-logger can count (at most " +
                      std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")");
  }
  // Leading zeros pass, so 007 is 7; a sign, a blank, a fraction and 0 are refused.
  if (!allDigits(text) || error != std::errc() || value == 0) {
    return usageError(option.name + " " + text + ": must be a whole number of 1 or more");
  }
  return value;
}

// A number of seconds of --duration or --time-tolerance, as host/speed.h reads one: both accept
// and refuse the same texts with the same words.
Result<std::chrono::nanoseconds> durationSeconds(const GivenOption& option) {
  const std::string& text = option.value;
  std::chrono::nanoseconds duration{};
  const SecondsText read = parseSeconds(text, duration);
  if (read == SecondsText::notSeconds) {
    return usageError(option.name + " " + text + ": must be a finite number of seconds above 0");
  }
  // Two limits meet here: the text may be past what the duration type holds, or the duration may
  // fit and still leave too little room to be added to the clock's present reading. With 64-bit
  // nanoseconds 9.1e9 seconds fits, as 9.1e18, but is refused by the second test.
  if (read == SecondsText::pastDuration ||
      std::chrono::duration<double>(duration).count() > kMaxDurationSeconds) {
    return usageError(option.name + " " + text +
                      ": more seconds than the clock can count (at most 9e9)");
  }
  return duration;
}

// A replay's speed, as host/speed.h reads one, within what the clock counts.
Result<Speed> replaySpeed(const GivenOption& option) {
  const Result<Speed> parsed = parseSpeed(option.value);
  if (!parsed.ok()) {
    return usageError(option.name + " " + option.value +
                      ": must be max, recorded or a finite factor above 0");
  }
  const Speed speed = parsed.getValue();
  // The maximum speed is let through before its factor is looked at, so the bounds apply to real
  // factors alone. Both bounds are included: 1e-18 and 1e18 themselves are accepted.
  if (!speed.isMax() && (speed.getFactor() < kSlowestSpeed || speed.getFactor() > kFastestSpeed)) {
    return usageError(option.name + " " + option.value +
                      ": past what the clock can count (a factor is 1e-18 to 1e18)");
  }
  return speed;
}

// The plants of --plant: one number in a mode of one plant, else numbers separated by commas,
// each once, or "all" (an empty list).
Result<std::vector<std::int32_t>> plantNumbers(const GivenOption& option, Mode mode) {
  const std::string& text = option.value;
  // Only a live run takes more than one plant. For the other modes this function promises its
  // caller a list of exactly one number, which setOnePlant relies on.
  const bool several = mode == Mode::run;
  const std::string expected = several
                                   ? ": must be a plant number from 1 to 10, several as 1,3, or all"
                                   : ": must be a plant number from 1 to 10";
  const std::string_view one =
      mode == Mode::list ? "--list shows one plant" : "generate writes one plant";
  // The empty list is free to mean all plants because the loop below cannot produce one: it adds a
  // number or refuses the text. A caller must therefore test for empty before it takes the first
  // element.
  if (text == "all") {
    if (!several) return usageError(option.name + " all: " + std::string(one));
    return std::vector<std::int32_t>{};
  }
  std::vector<std::int32_t> plants;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the piece runs to the end of the text, as substr takes npos for the
    // rest. For "1,3" the first round finds the comma at 1 and reads "1", the second starts at 2,
    // finds none and reads "3". A comma at the end, as in "1,", leaves an empty last piece, which
    // allDigits refuses.
    const std::string_view piece =
        std::string_view(text).substr(start, comma == std::string::npos ? comma : comma - start);
    if (!allDigits(piece)) return usageError(option.name + " " + text + expected);
    std::int32_t plant = 0;
    const auto [stop, error] = std::from_chars(piece.data(), piece.data() + piece.size(), plant);
    // A number too large for 32 bits leaves plant at 0 and sets error, so it gets the same answer
    // as 11 does.
    if (error != std::errc() || !isPlantNumberInRange(plant)) {
      return usageError(option.name + " " + text + ": a plant number is 1 to 10");
    }
    if (std::find(plants.begin(), plants.end(), plant) != plants.end()) {
      return usageError(option.name + " " + text + ": plant " + std::to_string(plant) +
                        " is named twice");
    }
    plants.push_back(plant);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Tested after the loop, so that a malformed list is refused for its bad piece first: with
  // --list, "1,x" is told what a plant number looks like, and "1,3" that one plant is shown.
  if (plants.size() > 1 && !several) {
    return usageError(option.name + " " + text + ": " + std::string(one));
  }
  return plants;
}

// How an option's value reaches the command: checked, converted, stored in its typed field.
// mode is the command's, for an option whose reading depends on it.
using Apply = Status (*)(const GivenOption& option, Mode mode, Command& command);

// A flag: true in its field. part is the mode's options within the command.
template <auto part, auto field>
Status setFlag(const GivenOption& /*option*/, Mode /*mode*/, Command& command) {
  (command.*part).*field = true;
  return {};
}

// A file name, as given.
template <auto part, auto field>
Status setText(const GivenOption& option, Mode /*mode*/, Command& command) {
  (command.*part).*field = option.value;
  return {};
}

// part points to an options struct within Command and field to a member of that struct, so one
// template serves --count and --from in different structs. The two must belong together, or the
// row that names them does not compile. On a refusal the field keeps its earlier value.
template <auto part, auto field>
Status setPacketNumber(const GivenOption& option, Mode /*mode*/, Command& command) {
  const Result<std::uint64_t> number = packetNumber(option);
  if (!number.ok()) return number.getFailure();
  (command.*part).*field = number.getValue();
  return {};
}

// Fills three fields that must agree. "3,1" gives allPlants false, plant 3 and plants {3, 1}, in
// the order typed; "all" gives allPlants true, plant 1 and an empty plants. Code that reads plants
// has to look at allPlants to tell all plants from none named.
Status setPlants(const GivenOption& option, Mode mode, Command& command) {
  Result<std::vector<std::int32_t>> plants = plantNumbers(option, mode);
  if (!plants.ok()) return plants.getFailure();
  std::vector<std::int32_t>& numbers = plants.getValue();
  LoggerOptions& options = command.options;
  options.allPlants = numbers.empty();
  options.plant = numbers.empty() ? 1 : numbers.front();
  // The move comes last because the two lines before it still read numbers, whose content is not
  // to be relied on afterwards.
  options.plants = std::move(numbers);
  return {};
}

// Taking the first element needs a list that is not empty. That holds in the modes whose rows use
// this setter, --list and generate, where plantNumbers refuses "all" and more than one number. A
// row for a live run must use setPlants instead, since "all" gives an empty list there.
template <auto part>
Status setOnePlant(const GivenOption& option, Mode mode, Command& command) {
  const Result<std::vector<std::int32_t>> plants = plantNumbers(option, mode);
  if (!plants.ok()) return plants.getFailure();
  (command.*part).plant = plants.getValue().front();
  return {};
}

// One row covers --quiet in every mode, so the flag is stored in both structs that have such a
// field and the setter need not ask which of them the mode uses.
Status setQuiet(const GivenOption& /*option*/, Mode /*mode*/, Command& command) {
  command.options.quiet = true;
  command.generateOptions.quiet = true;
  return {};
}

Status setDuration(const GivenOption& option, Mode /*mode*/, Command& command) {
  const Result<std::chrono::nanoseconds> duration = durationSeconds(option);
  if (!duration.ok()) return duration.getFailure();
  command.options.duration = duration.getValue();
  return {};
}

Status setSpeed(const GivenOption& option, Mode /*mode*/, Command& command) {
  const Result<Speed> speed = replaySpeed(option);
  if (!speed.ok()) return speed.getFailure();
  command.options.speed = speed.getValue();
  return {};
}

Status setOutputFormat(const GivenOption& option, Mode /*mode*/, Command& command) {
  const std::optional<OutputFormat> format = parseOutputFormat(option.value);
  if (!format) {
    return usageError(option.name + " " + option.value + ": must be table, jsonl, csv or hex");
  }
  command.options.format = *format;
  return {};
}

// The reason for a refused TIME is parseUtcTime's own failure text, set behind the option and its
// value. That text therefore has to read on after a colon.
Status setStart(const GivenOption& option, Mode /*mode*/, Command& command) {
  const Result<std::int64_t> start = parseUtcTime(option.value);
  if (!start.ok())
    return usageError(option.name + " " + option.value + ": " + start.getFailure().text);
  command.generateOptions.start = start.getValue();
  return {};
}

// Verify has a --format row of its own because it reads a recording rather than writing records:
// table and hex, which the other --format accepts, are refused here. Without the option the field
// keeps its default.
Status setRecordingFormat(const GivenOption& option, Mode /*mode*/, Command& command) {
  const std::string& value = option.value;
  if (value != "jsonl" && value != "csv") {
    return usageError(option.name + " " + value + ": RECORDED is jsonl or csv");
  }
  command.verifyOptions.check.format =
      value == "jsonl" ? RecordingFormat::jsonl : RecordingFormat::csv;
  return {};
}

Status addColumn(const GivenOption& option, Mode /*mode*/, Command& command) {
  const std::string& name = option.name;
  const std::string& value = option.value;
  // The refusal below and the help of --column spell these names out again, so a new column has to
  // be added in all three places.
  static constexpr std::string_view kOurs[] = {"plant_number", "packet", "time_ns", "time",
                                               "channel",      "point",  "value",   "type"};
  // The first equals sign divides the two names, so a recording's name may hold one itself:
  // "value=a=b" maps value to "a=b". The option's own joining sign is already gone by now, as
  // splitArguments cut --column=packet=seq at its first equals sign and left "packet=seq".
  const std::size_t equals = value.find('=');
  const std::string ours = value.substr(0, equals);
  // Refuses a text without an equals sign and one with nothing after it. An empty left side, as in
  // "=seq", passes here and is refused by the next test, as the empty text is none of the known
  // names.
  if (equals == std::string::npos || equals + 1 == value.size()) {
    return usageError(name + " " + value + ": must be OURS=THEIRS, such as packet=seq");
  }
  if (std::find(std::begin(kOurs), std::end(kOurs), ours) == std::end(kOurs)) {
    return usageError(name + " " + value + ": " + ours +
                      " is none of ours: plant_number, packet, time_ns, time, channel, point, "
                      "value, type");
  }
  auto& columns = command.verifyOptions.check.columns;
  // Our side of the mapping has to be unique; the recording's side is not compared.
  for (const auto& [mapped, theirs] : columns) {
    if (mapped == ours) return usageError(name + " " + value + ": " + ours + " is mapped twice");
  }
  columns.emplace_back(ours, value.substr(equals + 1));
  return {};
}

// The field is a plain integer of nanoseconds, so 0.05 seconds is stored as 50000000.
Status setTimeTolerance(const GivenOption& option, Mode /*mode*/, Command& command) {
  const Result<std::chrono::nanoseconds> tolerance = durationSeconds(option);
  if (!tolerance.ok()) return tolerance.getFailure();
  command.verifyOptions.check.timeTolerance = tolerance.getValue().count();
  return {};
}

// --tolerance and --window: a whole number of 1 or more.
template <auto field>
Status setWholeNumber(const GivenOption& option, Mode /*mode*/, Command& command) {
  const std::string& value = option.value;
  std::uint64_t number = 0;
  const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Refusing 0 keeps that value free to mean that the option was not given, which parseCommandLine
  // relies on when it looks for --tolerance beside --relative. A number past 64 bits gets the same
  // answer as a text that is no number.
  if (!allDigits(value) || error != std::errc() || number == 0) {
    return usageError(option.name + " " + value + ": must be a whole number of 1 or more");
  }
  command.verifyOptions.check.*field = static_cast<std::size_t>(number);
  return {};
}

Status setRelative(const GivenOption& option, Mode /*mode*/, Command& command) {
  const std::string& value = option.value;
  double factor = 0.0;
  const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), factor);
  // Each test catches what the others let through. from_chars reports 1e999 as out of range, stops
  // early in "1e-6x" and in "0,5" (it knows no decimal comma), and takes "inf" and "nan" as valid
  // numbers, which isfinite refuses. The last test removes 0 and negative factors.
  if (error != std::errc() || stop != value.data() + value.size() || !std::isfinite(factor) ||
      !(factor > 0.0)) {
    return usageError(option.name + " " + value +
                      ": must be a finite number above 0, such as 1e-6");
  }
  command.verifyOptions.check.relativeTolerance = factor;
  return {};
}

// Short names for the part argument of the setter templates: they say which options struct within
// Command a row writes to.
constexpr auto kLogger = &Command::options;
constexpr auto kGenerating = &Command::generateOptions;
constexpr auto kVerifying = &Command::verifyOptions;

// Every option of every mode, and the arguments that are no option: one line of the help each,
// what the grammar knows of it (whether it takes a value, the modes it applies to), and how its
// value reaches its typed field. An option whose help or field differs by mode has a row per
// mode; its rows agree on the value. CONFIG, CAPTURE, SENT and RECORDED have rows for the help
// alone; --check and --list (modes of their own), --help and --version have no field.
struct OptionRow {
  // A name that begins with a dash marks an option. The rows for CONFIG, CAPTURE, SENT and
  // RECORDED have none, and by that isOption keeps them out of the lookup by name and out of
  // optionsOf.
  std::string_view name;
  std::string_view value;  // the value's name in the help; empty for a flag
  unsigned modes;
  std::string_view help;  // a line end in it goes on in the help's column
  // Null where there is nothing to store; parseCommandLine then accepts the option and passes on.
  Apply apply;
  // Non-empty: the option must be given in its modes, and this says what its value is.
  std::string_view needed = {};
};

// Help shows the rows in this order, and the lookups take the first that fits. So rows of one name
// must not share a mode, or the later one would never be reached in it. They must also all take a
// value or all take none, because splitArguments asks the first row of the name before the mode is
// known: --count is N in one row and K in another, which is fine, but no row of it may be a flag.
constexpr OptionRow kOptions[] = {
    {"CONFIG", "", kRun | kCheck | kList | kGenerate,
     "The configuration file (default: the bundled example)", nullptr},
    {"CAPTURE", "", kReplay, "The capture file (from --record or generate); - for standard input",
     nullptr},
    {"SENT", "", kVerify,
     "The capture of what the plant sent (from --record, generate or a module)", nullptr},
    {"RECORDED", "", kVerify, "The logger's recording, JSON Lines or CSV; - for standard input",
     nullptr},
    {"--plant", "N", kRun,
     "The plant to run, 1 to 10 (default: 1); several as 1,3, or all those\nCONFIG declares",
     setPlants},
    {"--plant", "N", kList, "The plant, 1 to 10 (default: 1)", setOnePlant<kLogger>},
    {"--plant", "N", kGenerate, "The plant, 1 to 10 (default: 1)", setOnePlant<kGenerating>},
    {"--stagger", "", kRun,
     "Start each plant in a calendar second of its own (about a second\napart), so that the "
     "plants do not send in step",
     setFlag<kLogger, &LoggerOptions::stagger>},
    {"--count", "N", kRun, "Stop after N packets", setPacketNumber<kLogger, &LoggerOptions::count>},
    {"--duration", "SECONDS", kRun, "Stop after SECONDS", setDuration},
    {"--from", "N", kReplay, "Start at the packet of sequence number N (default: 1)",
     setPacketNumber<kLogger, &LoggerOptions::from>},
    {"--count", "K", kReplay, "Stop after K packets",
     setPacketNumber<kLogger, &LoggerOptions::count>},
    {"--loop", "", kReplay, "After the last packet, the capture again, for good",
     setFlag<kLogger, &LoggerOptions::loop>},
    {"--speed", "SPEED", kReplay, "max (the default), recorded, or a factor such as 2", setSpeed},
    {"--format", "FORMAT", kRun | kReplay, "table (the default), jsonl, csv or hex",
     setOutputFormat},
    {"--output", "FILE", kRun | kReplay, "Write the records to FILE (- for standard output)",
     setText<kLogger, &LoggerOptions::output>},
    {"--record", "CAPTURE", kRun,
     "Write a capture file of the run to CAPTURE as well (- for standard\noutput); one per plant "
     "with {plant} in the name",
     setText<kLogger, &LoggerOptions::record>},
    {"--stats", "", kRun | kReplay,
     "Every point's count, min, mean, max, last at the end: a table, or\nrecords in jsonl and "
     "csv",
     setFlag<kLogger, &LoggerOptions::stats>},
    {"--count", "K", kGenerate, "Packets to write (required)",
     setPacketNumber<kGenerating, &GenerateOptions::count>, "the packets to write"},
    {"--start", "TIME", kGenerate, "When the emulator starts (required)", setStart,
     "the time the emulator starts at: seconds since 1970 or a UTC time"},
    {"--record", "CAPTURE", kGenerate,
     "The capture file to write (required; - for standard output)",
     setText<kGenerating, &GenerateOptions::record>, "the capture file to write"},
    {"--scenario", "FILE", kGenerate,
     "Inject the faults of the scenario FILE; their counts go to\nstandard error",
     setText<kGenerating, &GenerateOptions::scenario>},
    {"--quiet", "", kEveryMode,
     "Drop the module's own lines (progress, preparation); plant-logger's\nown lines and the "
     "summary stay (replay and --list: nothing to drop)",
     setQuiet},
    {"--library", "PATH", kRun | kCheck,
     "The module to load (default: libVelquorPlantEmulator.so next to\nplant-logger, else next "
     "to libVelquorHostSession)",
     setText<kLogger, &LoggerOptions::library>},
    {"--check", "", kCheck,
     "Prepare every plant of CONFIG and print a verdict per plant; run nothing", nullptr},
    {"--strict", "", kCheck, "With --check: a warning fails the check",
     setFlag<kLogger, &LoggerOptions::strict>},
    {"--list", "", kList,
     "Print the channels and points of plant N as the module emulates them;\nrun nothing", nullptr},
    {"--format", "FORMAT", kVerify,
     "RECORDED's format: jsonl or csv (default: told by its content)", setRecordingFormat},
    {"--column", "OURS=THEIRS", kVerify,
     "The recording calls our column OURS (packet, time_ns, time, channel,\npoint, value, "
     "plant_number, type) THEIRS; once per column",
     addColumn},
    {"--time-tolerance", "SECONDS", kVerify,
     "How far the stored time may lie from the sent one (default: 0.05)", setTimeTolerance},
    {"--tolerance", "ULPS", kVerify, "Reals may differ by ULPS steps of the double grid",
     setWholeNumber<&RecordingCheckOptions::toleranceUlps>},
    {"--relative", "R", kVerify, "Reals may differ by R times the larger magnitude", setRelative},
    {"--window", "N", kVerify, "Packets kept past the oldest not yet recorded (default: 65536)",
     setWholeNumber<&RecordingCheckOptions::window>},
    {"--report", "FILE", kVerify, "Write the findings as JSON to FILE (- for standard output)",
     setText<kVerifying, &VerifyOptions::report>},
    {"--junit", "FILE", kVerify,
     "Write the findings as JUnit XML to FILE, a test case per id (- for\nstandard output)",
     setText<kVerifying, &VerifyOptions::junit>},
    {"--help", "", kEveryMode, "Print this help; run nothing", nullptr},
    {"--version", "", kEveryMode, "Print plant-logger's version; run nothing", nullptr},
};

// The options whose value may be "-" where it stands for standard output (or input).
bool takesStream(std::string_view name) {
  // Asked when the value is the next argument. A dash joined by an equals sign does not come
  // through here and goes to the option's setter as it stands: --count=- is then refused as no
  // number, while --library=- is stored as given.
  return name == "--output" || name == "--record" || name == "--report" || name == "--junit";
}

// The options that may be given more than once, each time with a value of its own.
bool takesMany(std::string_view name) { return name == "--column"; }

// A lone dash is no option, as it stands for a standard stream. The bare "--" does count as one,
// so a loop over the arguments has to deal with it before it looks the name up. So does "-5",
// which is why a value that begins with a dash must be joined to its option.
bool isOption(std::string_view argument) { return argument.size() > 1 && argument[0] == '-'; }

// The first row of an option, or null for a name that is none.
const OptionRow* findOption(std::string_view name) {
  // Meant for the time before the mode is known. Its answer is good for what the rows of a name
  // share, namely that the option exists and whether it takes a value; for the setter or the help
  // text, look up by mode.
  for (const OptionRow& row : kOptions) {
    if (row.name == name && isOption(name)) return &row;
  }
  return nullptr;
}

// The row of an option for mode, or null when it does not apply to mode.
const OptionRow* findOption(std::string_view name, Mode mode) {
  for (const OptionRow& row : kOptions) {
    if (row.name == name && (row.modes & modeBit(mode)) != 0) return &row;
  }
  return nullptr;
}

// Joins the modes of all rows of the name, as one row may cover just a part: --count has three
// rows, and together they give "a live run, replay and generate" in a refusal.
unsigned modesOf(std::string_view name) {
  unsigned modes = 0;
  for (const OptionRow& row : kOptions) {
    if (row.name == name) modes |= row.modes;
  }
  return modes;
}

// An argument that is no option: CONFIG, CAPTURE or a mode word.
struct Operand {
  std::string text;
  bool afterEnd = false;  // after "--": a file name, never a mode word
};

// Both lists keep the order of the command line, so setters run, and refusals come, in the order
// the user typed.
struct Words {
  std::vector<GivenOption> options;
  std::vector<Operand> operands;
};

// The mark lets a file be called like a mode: "plant-logger replay" asks for a replay,
// "plant-logger -- replay" for a live run with the configuration file replay.
bool isModeWord(const Operand& operand) {
  return !operand.afterEnd && modeOfWord(operand.text).has_value();
}

// Splits the arguments into options with their values and operands, refusing what no mode
// takes: an unknown option, a value missing or given to a flag, an option given twice (but
// --column, which maps one column each time).
Result<Words> splitArguments(const std::vector<std::string>& arguments) {
  Words words;
  bool ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Once the end mark has been seen everything is an operand, a second "--" included. The mark
    // itself is dropped, and each operand remembers on which side of it it stood.
    if (ended || !isOption(argument)) {
      words.operands.push_back({argument, ended});
      continue;
    }
    if (argument == "--") {
      ended = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    // Only names with two dashes are cut at an equals sign, so "-h=1" stays whole and is refused
    // as unknown. The first sign counts, and later ones stay in the value: --output=a=b names the
    // file "a=b".
    const bool joined = argument.rfind("--", 0) == 0 && equals != std::string::npos;
    std::string name = joined ? argument.substr(0, equals) : argument;
    if (name == "-h") name = "--help";
    const OptionRow* row = findOption(name);
    if (row == nullptr) return usageError("unknown option " + name);
    GivenOption given{name, {}};
    if (row->value.empty()) {
      if (joined) return usageError(name + " takes no value");
    } else if (joined) {
      given.value = argument.substr(equals + 1);
    } else {
      if (i + 1 == arguments.size()) return usageError(name + " needs a value");
      const std::string& next = arguments[i + 1];
      // A lone dash does not look like an option, so without this test --library - would pass as a
      // file name, and --count - would be told that a dash is no number rather than what a dash
      // means.
      if (next == "-" && !takesStream(name)) {
        return usageError(name + " -: - stands for standard input or output, which " + name +
                          " does not take");
      }
      // Guards against a forgotten value: in "--output --stats" the flag would otherwise become
      // the file's name. A file that really begins with a dash can still be given joined, as
      // --output=-x.txt, and the refusal shows that form.
      if (next != "-" && isOption(next)) {
        return usageError(name + " needs a value; " + next + " is taken for an option (write " +
                          name + "=" + next + " if it is the value)");
      }
      given.value = next;
      // Steps over the value, which would otherwise be read a second time as an operand.
      ++i;
    }
    // Both ways of giving a value can bring an empty one, as "--output=" or as an empty next
    // argument, so the test stands after them.
    if (!row->value.empty() && given.value.empty()) return usageError(name + " needs a value");
    const bool again = std::any_of(words.options.begin(), words.options.end(),
                                   [&name](const GivenOption& o) { return o.name == name; });
    // Repeating a flag changes nothing and is allowed. A repeated value is refused even when it is
    // the same, so that no value silently replaces another.
    if (again && !row->value.empty() && !takesMany(name)) {
      return usageError(name + " is given twice");
    }
    words.options.push_back(std::move(given));
  }
  return words;
}

// --help or --version anywhere before "--", whatever else the line holds: the mode whose help is
// asked for is the first operand when it is a mode word.
std::optional<std::string> askedToPrint(const std::vector<std::string>& arguments,
                                        std::optional<Mode>& helpMode) {
  std::optional<std::string> asked;
  bool firstOperand = true;
  // Runs over the raw arguments before anything is checked, so help is printed even for a line
  // that would be refused, such as "--bogus --help". The loop goes on after the request is found,
  // because the mode word may follow it, as in "--help replay". Of --help and --version, the one
  // that stands first wins.
  for (std::size_t i = 0; i < arguments.size() && arguments[i] != "--"; ++i) {
    const std::string& argument = arguments[i];
    if (!isOption(argument)) {
      // Later operands are not looked at: in "plant.txt replay --help" the first is no mode word,
      // so the general help is printed.
      if (firstOperand) helpMode = modeOfWord(argument);
      firstOperand = false;
      continue;
    }
    if (!asked && (argument == "--help" || argument == "-h")) asked = "--help";
    if (!asked && argument == "--version") asked = "--version";
    // The value of an option as the next argument is no operand.
    const OptionRow* row = findOption(argument);
    // Takes the same next arguments for values as splitArguments does. In "--output replay --help"
    // the word replay is a file name and must not choose the help, so it is skipped. In "--count
    // --help" the next argument is an option, so it is not skipped and help is printed. A joined
    // option is not found by its whole text and has no value to skip.
    if (row != nullptr && !row->value.empty() && i + 1 < arguments.size() &&
        (arguments[i + 1] == "-" || !isOption(arguments[i + 1]))) {
      ++i;
    }
  }
  return asked;
}

// The help's lines of the options of modes, each as a user types it, then its help in a column:
// the shape help2man reads as an option list.
std::string optionLines(unsigned modes) {
  // The width of the usage text after its indent of two, so help begins 24 characters in, and
  // continued lines are indented by the same 24. "--count N" has 9 characters and gets 13 blanks.
  // "--time-tolerance SECONDS" has 24, too many for the column, and gets one blank. The list of
  // modes in helpOf is aligned to this by hand.
  constexpr std::size_t kColumn = 22;
  std::string text = "Options:\n";
  std::vector<std::string_view> shown;
  for (const OptionRow& row : kOptions) {
    if ((row.modes & modes) == 0) continue;
    // A call for several modes can meet an option twice. The first row is shown, so the general
    // help has --plant as a live run reads it and leaves out the row of --list.
    if (std::find(shown.begin(), shown.end(), row.name) != shown.end()) continue;
    shown.push_back(row.name);
    std::string usage = row.name == "--help" ? "-h, --help" : std::string(row.name);
    if (!row.value.empty()) usage += " " + std::string(row.value);
    text += "  " + usage;
    text.append(usage.size() < kColumn ? kColumn - usage.size() : 1, ' ');
    for (const char c : row.help) {
      text += c;
      if (c == '\n') text.append(kColumn + 2, ' ');
    }
    text += '\n';
  }
  return text;
}

// A live run, --check and --list share the general help, which follows the switch. The switch
// names each mode and has no default, so a compiler that warns about unhandled enumerators points
// here when a mode is added.
std::string helpOf(Mode mode) {
  switch (mode) {
    case Mode::replay:
      return "Show a capture file as the run that recorded it showed it; loads no module.\n\n"
             "Usage: plant-logger replay [OPTIONS] CAPTURE\n\n" +
             optionLines(kReplay) + "\n" + kReplayFooter + "\n";
    case Mode::generate:
      return "Write a capture of K packets at once, as the emulator started at TIME sends "
             "them.\n\n"
             "Usage: plant-logger generate [CONFIG] [--plant N] --count K --start TIME "
             "--record CAPTURE [--quiet]\n\n" +
             optionLines(kGenerate) + "\n" + kGenerateFooter + "\n";
    case Mode::verify:
      return "Compare a logger's own recording with the capture of what the plant sent.\n\n"
             "Usage: plant-logger verify [OPTIONS] SENT RECORDED\n\n" +
             optionLines(kVerify) + "\n" + kVerifyFooter + "\n";
    case Mode::run:
    case Mode::check:
    case Mode::list:
      break;
  }
  return std::string(
             "plant-logger: watch an emulated plant, packet by packet.\n\n"
             "Usage: plant-logger [OPTIONS] [CONFIG]\n"
             "       plant-logger --check [--strict] [--quiet] [--library PATH] [CONFIG]\n"
             "       plant-logger --list [--plant N] [--quiet] [CONFIG]\n"
             "       plant-logger replay [OPTIONS] CAPTURE\n"
             "       plant-logger generate [OPTIONS] [CONFIG]\n"
             "       plant-logger verify [OPTIONS] SENT RECORDED\n\n") +
         optionLines(kRun | kCheck | kList) +
         "\nModes:\n"
         "  replay                Show a capture file as the run that recorded it showed it; "
         "loads\n"
         "                        no module (plant-logger replay --help)\n"
         "  generate              Write a capture of K packets at once, as the emulator "
         "started at\n"
         "                        TIME sends them (plant-logger generate --help)\n"
         "  verify                Compare a logger's recording with the capture of what was "
         "sent\n"
         "                        (plant-logger verify --help)\n\n" +
         kRunFooter + "\n";
}

// The mode the operands and the flags --check and --list ask for. The mode word, if any, leaves
// the operands.
Result<Mode> modeOf(Words& words) {
  std::optional<Mode> mode;
  // Only the first operand can be a mode word, yet options may stand before it, since splitting
  // has already set them apart: "--count 3 replay run.vqc" is a replay. A mode word further back
  // stays an operand for checkOperands to deal with.
  if (!words.operands.empty() && isModeWord(words.operands.front())) {
    mode = modeOfWord(words.operands.front().text);
    // From here on the operands are file names alone, so the first one is CONFIG, CAPTURE or SENT.
    words.operands.erase(words.operands.begin());
  }
  for (const GivenOption& option : words.options) {
    std::optional<Mode> flagged;
    for (const ModeRow& row : kModes) {
      if (row.flag && row.word == option.name) flagged = row.mode;
    }
    if (!flagged) continue;
    // Asking for the same mode twice is harmless; two different ones are refused at the second.
    // "replay --check" says that --check does not apply to replay, and "--check --list" that
    // --list does not apply to --check.
    if (mode && *mode != *flagged) {
      return usageError(option.name + " does not apply to " + std::string(phraseOf(*mode)));
    }
    mode = flagged;
  }
  return mode.value_or(Mode::run);
}

// Runs once the mode word is gone and settles how many operands are left, so that parseCommandLine
// can index them without a test: exactly two for verify, exactly one for replay, at most one
// otherwise. Where there are too many, the refusal names the first surplus one.
Status checkOperands(Mode mode, const std::vector<Operand>& operands) {
  if (mode == Mode::verify) {
    if (operands.size() < 2) {
      return usageError("verify needs SENT and RECORDED: the capture and the logger's recording");
    }
    if (operands.size() > 2) {
      return usageError("verify compares two files; " + operands[2].text + " is one too many");
    }
    if (operands[0].text.empty() || operands[1].text.empty()) {
      return usageError("SENT and RECORDED name files; one is empty");
    }
    // RECORDED may be a dash, SENT may not. The text alone is compared, so a dash after "--" is
    // treated no differently.
    if (operands[0].text == "-") {
      return usageError("SENT -: the capture is read from a file, not from standard input");
    }
    return {};
  }
  if (mode == Mode::replay) {
    if (operands.empty()) return usageError("replay needs CAPTURE, the capture file to show");
    if (operands.size() > 1) {
      return usageError("replay shows one CAPTURE; " + operands[1].text + " is one too many");
    }
    if (operands[0].text.empty()) return usageError("CAPTURE is empty: name a capture file");
    return {};
  }
  if (operands.size() > 1) {
    // A mode word in second place most likely means that the order is wrong, so "plant.txt
    // generate" is told to put generate first. Written after "--" it counts as a file name and
    // gets the plain refusal of a second CONFIG.
    if (isModeWord(operands[1])) {
      return usageError(operands[1].text + " comes first, before CONFIG: plant-logger " +
                        operands[1].text + " [OPTIONS] [CONFIG]");
    }
    return usageError("one CONFIG only; " + operands[1].text + " is one too many");
  }
  if (operands.empty()) return {};
  if (operands[0].text == "-") {
    return usageError("CONFIG -: the configuration is read from a file, not from standard input");
  }
  if (operands[0].text.empty()) {
    return usageError("CONFIG is empty: name a file, or leave it out for the bundled example");
  }
  return {};
}

}  // namespace

// Gives the help's rows as data, in the table's order. No test for repeated names is needed,
// because the rows of one name do not share a mode. A help text keeps its line ends, but without
// the indent that optionLines adds after them.
std::vector<OptionHelp> optionsOf(Mode mode) {
  std::vector<OptionHelp> options;
  for (const OptionRow& row : kOptions) {
    if ((row.modes & modeBit(mode)) == 0 || !isOption(row.name)) continue;
    std::string usage(row.name);
    if (!row.value.empty()) usage += " " + std::string(row.value);
    options.push_back({std::move(usage), std::string(row.help)});
  }
  return options;
}

Result<Command> parseCommandLine(const std::vector<std::string>& arguments) {
  Command command;
  std::optional<Mode> helpMode;
  // A command that only prints is returned with its text in printed and with mode and options at
  // their defaults, so a caller has to look at printed before it acts on the mode.
  if (const std::optional<std::string> asked = askedToPrint(arguments, helpMode)) {
    command.printed = *asked == "--version" ? std::string("plant-logger ") + VELQUOR_VERSION + "\n"
                                            : helpOf(helpMode.value_or(Mode::run));
    return command;
  }

  Result<Words> split = splitArguments(arguments);
  if (!split.ok()) return split.getFailure();
  // A reference into split, which must therefore live as long as words is used. It is not const
  // because modeOf removes the mode word from the operands.
  Words& words = split.getValue();
  const Result<Mode> mode = modeOf(words);
  if (!mode.ok()) return mode.getFailure();
  command.mode = mode.getValue();
  if (Status operands = checkOperands(command.mode, words.operands); !operands.ok()) {
    return operands.getFailure();
  }
  std::vector<const OptionRow*> rows;
  for (const GivenOption& option : words.options) {
    // This loop finds a row for each option or returns, so rows[i] belongs to words.options[i] in
    // the loop after it. All options are matched to the mode before any value is read: "--plant x
    // --loop" in a live run is refused for --loop, not for x.
    const OptionRow* row = findOption(option.name, command.mode);
    if (row != nullptr) {
      rows.push_back(row);
      continue;
    }
    std::string line = option.name + " does not apply to " + std::string(phraseOf(command.mode));
    // --check and --list are modes of their own, which says all.
    if (option.name != "--check" && option.name != "--list") {
      line += " (only to " + phraseOf(modesOf(option.name)) + ")";
    }
    return usageError(line);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]->apply == nullptr) continue;
    // The first refused value ends the parsing. Fields set before it do not matter, as the
    // half-filled command is dropped and only the failure is returned.
    if (Status applied = rows[i]->apply(words.options[i], command.mode, command); !applied.ok()) {
      return applied.getFailure();
    }
  }
  for (const OptionRow& row : kOptions) {
    if (row.needed.empty() || (row.modes & modeBit(command.mode)) == 0) continue;
    // Compares addresses, which works because both rows and this loop refer to the elements of
    // kOptions themselves; a loop over copies would find nothing. The first missing option in
    // table order is named, so a bare generate is told that it needs --count K, the packets to
    // write.
    if (std::find(rows.begin(), rows.end(), &row) != rows.end()) continue;
    return usageError(std::string(phraseOf(command.mode)) + " needs " + std::string(row.name) +
                      " " + std::string(row.value) + ", " + std::string(row.needed));
  }

  if (command.mode == Mode::verify) {
    VerifyOptions& verify = command.verifyOptions;
    verify.sent = words.operands[0].text;
    verify.recorded = words.operands[1].text;
    // Zero stands for not given in both fields, and the setters refuse a typed 0, so this finds
    // the two options used together whatever their order.
    if (verify.check.toleranceUlps != 0 && verify.check.relativeTolerance != 0.0) {
      return usageError("--tolerance and --relative: give one of them");
    }
    return command;
  }
  // One operand at most is left here. Without one the file fields keep their defaults, which can
  // happen only where CONFIG is optional, as a replay without CAPTURE has been refused before. The
  // mode decides whether the name is a capture or a configuration.
  if (!words.operands.empty()) {
    const std::string& operand = words.operands.front().text;
    (command.mode == Mode::replay ? command.options.capture : command.options.config) = operand;
    command.generateOptions.config = operand;
  }
  return command;
}

}  // namespace velquor::logger
