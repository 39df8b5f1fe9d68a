// What the command line asks of plant-logger, shared by every mode but generate.
// parseCommandLine (command_line.h) fills LoggerOptions, every value checked; the modes only read
// it.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_OPTIONS_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/record_writer.h"
#include "host/speed.h"
#include "result.h"

namespace velquor::logger {

struct LoggerOptions {
  std::string config;  // empty: the bundled configuration (defaultConfiguration())
  // --plant in a mode of one plant (--list): its number; in a live run the first of plants, or 1
  // for all of them.
  std::int32_t plant = 1;
  // --plant in a live run: the plants to run, one worker each from one loaded module, in the
  // order given, each once; {plant} unless --plant named several ("1,3") or all of them
  // (allPlants: every plant the configuration declares, which only the file can tell).
  std::vector<std::int32_t> plants{1};
  bool allPlants = false;
  // --stagger: each plant's worker starts in a calendar second of its own, so that their waits,
  // drawn by engines seeded from that second, differ.
  bool stagger = false;
  std::uint64_t count = 0;  // stop after this many packets; 0: no limit
  double duration = 0.0;    // stop after this many seconds; 0: no limit
  OutputFormat format = OutputFormat::table;
  std::string output;   // empty or "-": standard output
  std::string library;  // empty: the host session's default places
  bool quiet = false;   // drop the module's own lines
  bool check = false;
  bool strict = false;        // --check: a warning fails the check too
  bool list = false;          // --list: the plant's channels and points; run nothing
  std::string record;         // --record: the capture file of the run; empty: none
  bool stats = false;         // a table per point after the summary
  std::string capture;        // replay: the capture file to show
  Speed speed{Speed::max()};  // replay: max, recorded or a factor
  std::uint64_t from = 1;     // replay --from: the first packet shown, by its sequence number
  bool loop = false;          // replay --loop: the capture again after its last packet, for good
};

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_OPTIONS_H_
