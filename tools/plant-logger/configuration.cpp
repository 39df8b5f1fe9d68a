#include "configuration.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velquor::logger {

namespace {

constexpr const char* kConfigurationFile = "VelquorPlants.txt";
// The module refuses plant numbers outside 1 to 10 before it reads the file.
constexpr std::int32_t kMaxPlantNumber = 10;

std::string executableDirectory() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  const std::string file(path, static_cast<std::size_t>(length));
  return file.substr(0, file.rfind('/'));
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string cannotRead(const std::string& path, const std::string& reason) {
  return "plant-logger: cannot read the configuration file " + path + ": " + reason;
}

std::string reasonOf(int error) { return std::system_category().message(error); }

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

std::string refuseBeforeReading(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return {};
  return cannotRead(path, "not a regular file");
}

bool readConfigurationText(const std::string& path, std::string& text, std::string& error) {
  // O_NONBLOCK: a FIFO put in place of the file since it was looked at must not block the open.
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) {
    error = cannotRead(path, reasonOf(errno));
    return false;
  }
  struct stat status {};
  bool ok = ::fstat(file, &status) == 0;
  if (!ok) {
    error = cannotRead(path, reasonOf(errno));
  } else if (S_ISDIR(status.st_mode)) {
    ok = false;
    error = cannotRead(path, reasonOf(EISDIR));
  } else if (!S_ISREG(status.st_mode)) {
    ok = false;
    error = cannotRead(path, "not a regular file");
  }
  if (ok) {
    // By its size: a file that grows while it is read is read as it was.
    text.assign(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t got = ::read(file, text.data() + done, text.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        ok = false;
        error = cannotRead(path, reasonOf(errno));
        break;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    text.resize(done);
  }
  ::close(file);
  return ok;
}

std::string declaredPlants(const PlantsConfiguration& configuration) {
  const std::int32_t count = configuration.numberOfPlants;
  return std::to_string(count) + (count == 1 ? " plant" : " plants");
}

std::vector<std::string> explainRefusal(const std::string& path, std::int32_t plant) {
  std::string text;
  std::string error;
  if (!readConfigurationText(path, text, error)) return {error};
  PlantsConfiguration configuration;
  if (!readConfiguration(text, configuration, error)) return {};
  if (plant >= 1 && plant <= kMaxPlantNumber && plant > configuration.numberOfPlants) {
    return {"plant-logger: there is no plant " + std::to_string(plant) + " in " + path +
            ": the file declares " + declaredPlants(configuration)};
  }
  return {};
}

}  // namespace velquor::logger
