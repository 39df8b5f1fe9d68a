// plant-logger: the reference logger of the plant emulator module. Parses the command line and
// hands over to a run (run.h) or a check (check.h).
#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <string>

#include "check.h"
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
The module's own progress lines go to standard error, unchanged (--quiet drops them), with
plant-logger's notices and, at the end, a summary: packets, values, bytes, mean and longest
interval between packets (running time only) and the time spent paused.

FILE is opened, and emptied, only once the preparation has succeeded; an output that is the
configuration file or the module itself (by any path or link) is refused.

Stopping: --count, --duration, the key q, Ctrl-C or SIGTERM. Each stops the emulator through
its stop protocol; the end can take up to the emulator's next packet, about 3 s. The keys p
and r pause and resume; a packet the emulator is already building still comes after p. When
standard input is a terminal the keys act as they are typed; otherwise standard input is read
a line at a time, a line holding p, r or q acting as that key (printf 'p\nr\nq\n' | ...), and
the end of the input changes nothing.

--check prepares every plant the file declares, one after the other, without running the
emulator, and prints one verdict line per plant on standard output: its channels and points,
or the module's exact failure text. It warns on standard error about every point type outside
the eleven the module knows (the module emulates those as reals).

Exit status: 0 success, 1 failure (module not loaded, configuration not readable, preparation
refused, output not written, packet not decodable, a plant that fails --check), 2 bad command
line or an output that would overwrite the configuration or the module, 130 and 143 after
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

}  // namespace

int main(int argc, char** argv) {
  velquor::logger::LoggerOptions options;
  CLI::App app{"plant-logger: watch an emulated plant, packet by packet.", "plant-logger"};
  app.footer(kFooter);

  app.add_option("CONFIG", options.config, "Configuration file (default: the bundled example)");
  auto* plant = app.add_option("--plant", options.plant, "Number of the plant to emulate, 1 to 10")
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
                     ->check(CLI::IsMember({"table", "jsonl", "csv"}))
                     ->capture_default_str();
  auto* output = app.add_option("--output", options.output,
                                "Write the records to FILE (- for standard output)")
                     ->type_name("FILE");
  app.add_option("--library", options.library,
                 "The module to load (default: libVelquorPlantEmulator.so next to plant-logger, "
                 "else next to libVelquorHostSession)")
      ->type_name("PATH");
  app.add_flag("--quiet", options.quiet, "Drop the module's own progress lines");
  app.add_flag("--check", options.check,
               "Prepare every plant of CONFIG and print a verdict per plant; run nothing")
      ->excludes(plant)
      ->excludes(count)
      ->excludes(duration)
      ->excludes(format)
      ->excludes(output);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    const int code = app.exit(failure);
    return code == 0 ? 0 : velquor::logger::kExitUsage;
  }

  options.format = *velquor::logger::parseOutputFormat(formatName);  // checked by IsMember
  try {
    return options.check ? velquor::logger::checkConfiguration(options)
                         : velquor::logger::runLogger(options);
  } catch (const std::exception& failure) {
    std::cerr << "plant-logger: " << failure.what() << std::endl;
    return velquor::logger::kExitFailure;
  }
}
