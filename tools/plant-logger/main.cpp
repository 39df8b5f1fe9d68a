// plant-logger: the reference logger of the plant emulator module. Parses the command line and
// hands over to a run (run.h), a check (check.h), a list (list.h), a replay (replay.h) or a
// generation (generate.h).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>

#include "check.h"
#include "generate.h"
#include "list.h"
#include "replay.h"
#include "result.h"
#include "run.h"

namespace {

constexpr const char* kFooter =
    R"(Runs the plant emulator module (libVelquorPlantEmulator.so) and logs every measurement
packet it sends. Without CONFIG the bundled VelquorPlants.txt is used.

Standard output carries the records and nothing else: one record per packet, to standard
output or to --output FILE ("-" is standard output), each written whole and at once. It gives
the receive time (UTC, ISO 8601 with milliseconds), the packet's sequence number and size,
and every channel's points with their types and values.
  table  readable; the default. Control characters and bytes that are no UTF-8 in a name are
         shown as escapes (\n, \t, \xHH, \uHHHH), so a name stays on its line
  jsonl  one JSON object per line: {"time","packet","bytes","plant","channels":[{"name",
         "points":[{"name","type","value"}]}]}; values of integer types are JSON integers. A
         name that is no valid UTF-8 has U+FFFD for its bad bytes, and its exact bytes follow
         as lowercase hex under the same key with "_bytes" added: "name_bytes", "type_bytes",
         "plant_bytes"
  csv    a header row, then one row per value: time,packet,channel,point,type,value; a field
         holding a quote, a comma or a line end is quoted (RFC 4180); rows end in LF
  hex    one line per packet: time, sequence number, size, and last the packet's exact bytes
         as one run of lowercase hex digits
The module's own progress lines go to standard error, unchanged (--quiet drops them), with
plant-logger's notices and, at the end, a summary: packets, values, bytes, mean and longest
interval between packets (running time only) and the time spent paused.

FILE is opened, and emptied, only once the preparation has succeeded; an output that is the
configuration file or the module itself (by any path or link) is refused. --record CAPTURE
writes, beside the records, a capture file under the same rules: every packet's exact bytes
with its receive time, and the plant's description (see plant-logger replay --help). With
--record - the capture goes to standard output (never a terminal) and the records to --output
FILE, or nowhere without it. Two outputs that are one file (--output, --record, standard output, by any path or
link) are refused before anything is opened. --stats adds, after the summary, a table of every
point: count, min, mean, max, last.

--plant 1,3 or --plant all (every plant CONFIG declares) runs one emulator worker per plant
from the one loaded module. --count counts the packets of each plant; the summary and --stats
come per plant; --record needs {plant} in its name, which each plant's capture gets the plant's
number for (--record 'run-{plant}.vqc').

Stopping: --count, --duration, the key q, Ctrl-C or SIGTERM. Each stops the emulator through
its stop protocol; the end can take up to the emulator's next packet, about 3 s. The records
are written by a thread of their own, through a queue: an output that takes them slowly slows
the emulator down, and none is lost to it. A stop reaches the emulator whatever the output
does; after --count and --duration the records still queued are written as fast as the output
takes them, after q, Ctrl-C or SIGTERM within 2 s more, after a second Ctrl-C or SIGTERM not at
all, and what the output did not take is counted on standard error, with status 1. The keys p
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
fails --check), 2 bad command line, an output that would overwrite the configuration or the
module, or two outputs that are one file, 130 and 143 after
Ctrl-C and SIGTERM (once the records and the summary are complete). A reader that goes away
(| head) ends the run quietly, as a broken pipe ends any tool.)";

// The steady clock counts nanoseconds in 64 bits from about the machine's start: about 292
// years in all. A deadline this far ahead always fits.
constexpr double kMaxDurationSeconds = 9.0e9;

// Checked on the text before CLI11 converts it; CLI11's own conversion would take -1, hex
// or a value past 2^64 - 1 for an unsigned count.
const CLI::Validator kPacketCount(
    [](std::string& text) -> std::string {
      std::uint64_t value = 0;
      const char* end = text.data() + text.size();
      const auto [stop, error] = std::from_chars(text.data(), end, value);
      const bool number = !text.empty() && text[0] != '-' && stop == end;
      if (number && error == std::errc() && value > 0) return "";
      if (number && error == std::errc::result_out_of_range) {
        return text + " is more packets than plant-logger can count (at most " +
               std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")";
      }
      return "must be a whole number of 1 or more";
    },
    "N>=1");
const CLI::Validator kDurationSeconds(
    [](std::string& text) -> std::string {
      char* end = nullptr;
      errno = 0;
      const double value = std::strtod(text.c_str(), &end);
      const bool number = !text.empty() && end == text.c_str() + text.size();
      if (!number || !std::isfinite(value) || !(value > 0.0)) {
        return "must be a finite number of seconds above 0";
      }
      if (errno == ERANGE || value > kMaxDurationSeconds) {
        return text + " is more seconds than the clock can count (at most 9e9)";
      }
      return "";
    },
    "SECONDS>0");

// --plant N, N,M,... or all, into options; false for any other text.
bool parsePlants(const std::string& text, velquor::logger::LoggerOptions& options) {
  options.plants.clear();
  options.allPlants = text == "all";
  if (options.allPlants) return true;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    std::int32_t number = 0;
    const char* end = text.data() + comma;
    const auto [stop, error] = std::from_chars(text.data() + from, end, number);
    if (error != std::errc() || stop != end) return false;
    options.plants.push_back(number);
    if (comma == text.size()) break;
    from = comma + 1;
  }
  options.plant = options.plants.front();
  return true;
}

const CLI::Validator kReplaySpeed(
    [](std::string& text) -> std::string {
      return velquor::logger::parseReplaySpeed(text).has_value()
                 ? ""
                 : "must be max, recorded or a finite factor above 0";
    },
    "SPEED");

constexpr const char* kReplayFooter =
    R"(Shows a capture file written by --record as the live run showed it, with the same records,
times and sequence numbers, in any format, without loading the module: the capture carries the
plant's description. --speed max (the default) goes as fast as it can, recorded keeps the
recorded gaps between packets, a factor such as 2 plays that many times faster. --stats adds
the table of every point after the summary, as in a live run. As in a live run, p and r pause
and resume, and q, Ctrl-C and SIGTERM stop after the records so far and the summary (status
130 and 143 after the signals).

A capture cut off (a killed run, a full disk) shows every whole packet before the cut and then
says on standard error where and why it stopped; the status is 1 then. A file that is no
capture, or of an unknown format version, is refused in one line.

Capture format (little-endian, append-only): the signature "VQCAPT\r\n" (8 bytes),
the format version (4 bytes, 1), the plant number (4), the size of the plant description (4)
and the description; then per packet its receive time (8 bytes, nanoseconds since 1970 UTC),
its size (4) and its exact bytes.)";

}  // namespace

// Before the first try below only the option table is built: CLI11 throws there for a table that
// is wrong, which any run shows, or for want of memory, and either ends the process.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  velquor::logger::LoggerOptions options;
  CLI::App app{"plant-logger: watch an emulated plant, packet by packet.", "plant-logger"};
  app.footer(kFooter);

  app.add_option("CONFIG", options.config, "Configuration file (default: the bundled example)");
  std::string plantText = "1";
  auto* plant = app.add_option("--plant", plantText,
                               "Number of the plant to emulate, 1 to 10; several (1,3) or all "
                               "of CONFIG's, one worker each")
                    ->type_name("N")
                    ->capture_default_str();
  auto* count = app.add_option("--count", options.count, "Stop after N packets")
                    ->type_name("N")
                    ->check(kPacketCount);
  auto* duration = app.add_option("--duration", options.duration, "Stop after SECONDS")
                       ->type_name("SECONDS")
                       ->check(kDurationSeconds);
  std::string formatName = "table";
  auto* format = app.add_option("--format", formatName, "Output format")
                     ->type_name("FORMAT")
                     ->check(CLI::IsMember({"table", "jsonl", "csv", "hex"}))
                     ->capture_default_str();
  auto* output = app.add_option("--output", options.output,
                                "Write the records to FILE (- for standard output)")
                     ->type_name("FILE");
  app.add_option("--library", options.library,
                 "The module to load (default: libVelquorPlantEmulator.so next to plant-logger, "
                 "else next to libVelquorHostSession)")
      ->type_name("PATH");
  app.add_flag("--quiet", options.quiet, "Drop the module's own progress lines");
  auto* record = app.add_option("--record", options.record,
                                "Write a capture file of the run to CAPTURE as well (- for "
                                "standard output; {plant} in the name: one per plant)")
                     ->type_name("CAPTURE");
  auto* stats = app.add_flag("--stats", options.stats,
                             "After the summary, a table of every point: count, min, mean, max, "
                             "last");
  auto* check = app.add_flag("--check", options.check,
                             "Prepare every plant of CONFIG and print a verdict per plant; run "
                             "nothing")
                    ->excludes(plant)
                    ->excludes(count)
                    ->excludes(duration)
                    ->excludes(format)
                    ->excludes(output)
                    ->excludes(record)
                    ->excludes(stats);
  app.add_flag("--strict", options.strict, "With --check: a warning fails the check")->needs(check);
  app.add_flag("--list", options.list,
               "Print the channels and points of plant N as the module emulates them; run "
               "nothing")
      ->excludes(check)
      ->excludes(count)
      ->excludes(duration)
      ->excludes(format)
      ->excludes(output)
      ->excludes(record)
      ->excludes(stats);

  CLI::App* replay = app.add_subcommand(
      "replay", "Show a capture file as the run that recorded it showed it; loads no module");
  replay->footer(kReplayFooter);
  replay->add_option("CAPTURE", options.capture, "The capture file (from --record)")->required();
  std::string replayFormat = "table";
  replay->add_option("--format", replayFormat, "Output format")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"table", "jsonl", "csv", "hex"}))
      ->capture_default_str();
  replay
      ->add_option("--output", options.output, "Write the records to FILE (- for standard output)")
      ->type_name("FILE");
  replay->add_option("--speed", options.speed, "max (the default), recorded, or a factor")
      ->type_name("SPEED")
      ->check(kReplaySpeed)
      ->capture_default_str();
  replay->add_flag("--stats", options.stats,
                   "After the summary, a table of every point: count, min, mean, max, last");

  velquor::logger::GenerateOptions generateOptions;
  CLI::App* generate = app.add_subcommand(
      "generate",
      "Write a capture of K packets at once, as the emulator started at TIME sends them");
  generate->footer(velquor::logger::kGenerateFooter);
  generate->add_option("CONFIG", generateOptions.config,
                       "Configuration file (default: the bundled example)");
  generate->add_option("--plant", generateOptions.plant, "Number of the plant, 1 to 10")
      ->type_name("N")
      ->capture_default_str();
  generate->add_option("--count", generateOptions.count, "Packets to write (required)")
      ->type_name("K");
  generate->add_option("--start", generateOptions.start, "When the emulator starts (required)")
      ->type_name("TIME");
  generate->add_option("--record", generateOptions.record, "The capture file to write (required)")
      ->type_name("CAPTURE");
  generate->add_flag("--quiet", generateOptions.quiet, "Drop the module's preparation lines");

  try {
    app.parse(argc, argv);
    if (!parsePlants(plantText, options)) {
      throw CLI::ConversionError("--plant", std::vector<std::string>{plantText});
    }
  } catch (const CLI::ParseError& failure) {
    const int code = app.exit(failure);
    return code == 0 ? 0 : velquor::logger::kExitUsage;
  }

  if (replay->parsed()) formatName = replayFormat;
  options.format = *velquor::logger::parseOutputFormat(formatName);  // checked by IsMember
  try {
    if (generate->parsed()) return velquor::logger::generateCapture(generateOptions);
    if (replay->parsed()) return velquor::logger::replayCapture(options);
    if (options.list) return velquor::logger::listPlant(options);
    return options.check ? velquor::logger::checkConfiguration(options)
                         : velquor::logger::runLogger(options);
  } catch (const std::exception& failure) {
    return velquor::logger::report(
        velquor::logger::fail(std::string("plant-logger: ") + failure.what()));
  }
}
