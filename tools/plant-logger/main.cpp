// plant-logger: the reference logger of the plant emulator module. Parses the command line and
// hands over to a run (run.h) or a check (check.h).
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "check.h"
#include "run.h"

namespace {

constexpr const char* kFooter =
    R"(Runs the plant emulator module (libVelquorPlantEmulator.so) and logs every measurement
packet it sends. Without CONFIG the bundled VelquorPlants.txt is used.

Output, to FILE or standard output, one record per packet: the receive time (UTC, ISO 8601
with milliseconds), the packet's sequence number and size, and every channel's points with
their types and values.
  table  readable; the default
  jsonl  one JSON object per line: {"time","packet","bytes","channels":[{"name","points":
         [{"name","type","value"}]}]}; values of integer types are JSON integers
  csv    a header row, then one row per value: time,packet,channel,point,type,value
The module writes its own progress lines to standard output as well; give --output to keep a
machine-readable stream apart from them. At the end a summary (packets, values, bytes, mean
and longest interval between packets) goes to standard error.

Stopping: --count, --duration, the key q, Ctrl-C or SIGTERM. Each stops the emulator through
its stop protocol; the end can take up to the emulator's next packet, about 3 s. When standard
input is a terminal the keys p and r pause and resume.

--check prepares every plant the file declares, one after the other, without running the
emulator, and prints one verdict line per plant: its channels and points, or the module's
exact failure text. It warns about every point type outside the eleven the module knows
(the module emulates those as reals).

Exit status: 0 success, 1 failure (module not loaded, preparation refused, output not
written, packet not decodable, a plant that fails --check), 2 bad command line.)";

// Checked on the text before CLI11 converts it; a text that is no number at all is left to the
// conversion's own message.
const CLI::Validator kAtLeastOne(
    [](std::string& text) -> std::string {
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      const bool zero = error == std::errc() && end == text.data() + text.size() && value == 0;
      return zero ? "must be 1 or more" : "";
    },
    "N>=1");
const CLI::Validator kAboveZero(
    [](std::string& text) -> std::string {
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      const bool number = end != text.c_str() && *end == '\0';
      return number && !(value > 0.0) ? "must be above 0" : "";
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
                    ->check(kAtLeastOne);
  auto* duration = app.add_option("--duration", options.duration, "Stop after SECONDS")
                       ->type_name("SECONDS")
                       ->check(kAboveZero);
  std::string formatName = "table";
  auto* format = app.add_option("--format", formatName, "Output format")
                     ->type_name("FORMAT")
                     ->check(CLI::IsMember({"table", "jsonl", "csv"}))
                     ->capture_default_str();
  auto* output = app.add_option("--output", options.output,
                                "Write the records to FILE instead of standard output")
                     ->type_name("FILE");
  app.add_option("--library", options.library,
                 "The module to load (default: libVelquorPlantEmulator.so next to plant-logger, "
                 "else next to libVelquorHostSession)")
      ->type_name("PATH");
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
