// What the command line asks of plant-logger, mode by mode. parseCommandLine (command_line.h)
// fills these, every value checked and converted there, once, into the type the mode uses; the
// modes only read them. A file name stays text: "-" in one that takes a stream is standard
// output (or input), which the mode's output or reader tells apart.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_OPTIONS_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_OPTIONS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/record_writer.h"
#include "host/speed.h"
#include "velquor/recording_check.h"

namespace velquor::logger {

// A live run, --check, --list and replay.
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
  // Stop after this long; 0: no limit. At most 9e9 s, so that a deadline from now fits the
  // steady clock.
  std::chrono::nanoseconds duration{0};
  OutputFormat format = OutputFormat::table;
  std::string output;   // empty or "-": standard output
  std::string library;  // empty: the host session's default places
  bool quiet = false;   // drop the module's own lines
  bool strict = false;  // --check: a warning fails the check too
  std::string record;   // --record: the capture file of the run; empty: none
  bool stats = false;   // a table per point after the summary
  std::string capture;  // replay: the capture file to show
  // replay: max, recorded or a factor from 1e-18 to 1e18, so that a scaled gap keeps a
  // nanosecond and fits the clock.
  Speed speed{Speed::max()};
  std::uint64_t from = 1;  // replay --from: the first packet shown, by its sequence number
  bool loop = false;       // replay --loop: the capture again after its last packet, for good
};

// generate: every value is there and within its range.
struct GenerateOptions {
  std::string config;       // empty: the bundled configuration
  std::int32_t plant = 1;   // 1 to 10
  std::uint64_t count = 0;  // --count K: 1 or more
  std::int64_t start = 0;   // --start TIME, nanoseconds since 1970 UTC
  std::string record;       // --record CAPTURE: a file name, or "-" for standard output
  bool quiet = false;       // drop the module's preparation lines
  std::string scenario;     // --scenario FILE: faults to inject (generate_scenario.h); empty: none
};

// verify.
struct VerifyOptions {
  std::string sent;      // the capture
  std::string recorded;  // the recording; - for standard input
  RecordingCheckOptions check;
  std::string report;  // --report FILE: empty for none
  std::string junit;   // --junit FILE: empty for none
};

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_OPTIONS_H_
