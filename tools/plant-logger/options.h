// What the command line asks of plant-logger, shared by every mode. main.cpp fills
// LoggerOptions; the modes only read it.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_OPTIONS_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_OPTIONS_H_

#include <cstdint>
#include <string>

#include "record_writer.h"
#include "result.h"

namespace velquor::logger {

struct LoggerOptions {
  std::string config;       // empty: the bundled configuration (defaultConfiguration())
  std::int32_t plant = 1;   // handed to the module unchecked; it refuses what is illegal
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
  std::string speed = "max";  // replay: "max", "recorded" or a factor
};

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_OPTIONS_H_
