#include "configuration.h"

#include <unistd.h>

#include "host/program_paths.h"

namespace velquor::logger {

namespace {

constexpr const char* kConfigurationFile = "VelquorPlants.txt";

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

std::string defaultConfiguration() {
  const std::string directory = executableDirectory(".");
  const std::string besideProgram = directory + "/" + kConfigurationFile;
  if (exists(besideProgram)) return besideProgram;
  const std::string installed =
      directory + "/" + VELQUOR_BIN_TO_DATA + "/" + VELQUOR_DATA_SUBDIR + "/" + kConfigurationFile;
  if (exists(installed)) return installed;
  // Neither exists; the module says so in its own words.
  return besideProgram;
}

std::string configurationOf(const LoggerOptions& options) {
  return options.config.empty() ? defaultConfiguration() : options.config;
}

}  // namespace velquor::logger
