// plant-logger's two modes: a run of the emulator that logs every packet, and the check of a
// configuration file that prepares every plant it declares. Both write the module's own lines
// to standard output as the module prints them, and their own errors to standard error.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_LOGGER_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_LOGGER_H_

#include <cstdint>
#include <string>

#include "record_writer.h"

namespace velquor::logger {

struct LoggerOptions {
  std::string config;       // empty: the bundled configuration (defaultConfiguration())
  std::int32_t plant = 1;   // handed to the module unchecked; it refuses what is illegal
  std::uint64_t count = 0;  // stop after this many packets; 0: no limit
  double duration = 0.0;    // stop after this many seconds; 0: no limit
  OutputFormat format = OutputFormat::table;
  std::string output;   // empty: standard output
  std::string library;  // empty: the host session's default places
  bool check = false;
};

// Exit codes: 0 success, 1 a failure (module, preparation, output, undecodable packet), 2 a
// bad command line (given by main).
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// VelquorPlants.txt next to the program (the build tree), else in the installed data folder.
std::string defaultConfiguration();

// Runs the emulator until --count or --duration is reached, q is pressed or SIGINT or SIGTERM
// comes, through the stop protocol each time; then prints the summary on standard error.
int runLogger(const LoggerOptions& options);

// Prepares plants 1 to "Number of plants" (at most 10) one after the other and prints one
// verdict line each; 1 when any of them failed.
int checkConfiguration(const LoggerOptions& options);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_LOGGER_H_
