#include "configuration.h"

#include <limits.h>
#include <unistd.h>

namespace velquor::logger {

namespace {

constexpr const char* kConfigurationFile = "VelquorPlants.txt";

std::string executableDirectory() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  const std::string file(path, static_cast<std::size_t>(length));
  return file.substr(0, file.rfind('/'));
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

std::string defaultConfiguration() {
  const std::string directory = executableDirectory();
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
