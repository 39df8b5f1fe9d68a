#include "configuration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

#include "format/wire_format.h"
#include "host/program_paths.h"

namespace velquor::logger {

namespace {

constexpr const char* kConfigurationFile = "VelquorPlants.txt";

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

std::string defaultConfiguration() {
  const std::string directory = executableDirectory(".");
  std::string besideProgram = directory + "/" + kConfigurationFile;
  if (exists(besideProgram)) return besideProgram;
  std::string installed =
      directory + "/" + VELQUOR_BIN_TO_DATA + "/" + VELQUOR_DATA_SUBDIR + "/" + kConfigurationFile;
  if (exists(installed)) return installed;
  // Neither exists; the module says so in its own words.
  return besideProgram;
}

std::string configurationOf(const LoggerOptions& options) {
  return options.config.empty() ? defaultConfiguration() : options.config;
}

Status checkBeforeReading(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return {};
  // Refused by the reader itself, before it opens the file, in its own words.
  const Result<std::string> text = readConfigurationText(path);
  if (!text.ok()) return text.getFailure();
  return {};
}

Result<std::string> readConfigurationText(const std::string& path) {
  try {
    return readConfigurationFile(path);
  } catch (const ConfigurationError& failure) {
    return fail(std::string("plant-logger: ") + failure.what());
  }
}

Result<PlantDescription> readPreparedPlant(const std::string& path, std::int32_t plant) {
  const Result<std::string> text = readConfigurationText(path);
  if (!text.ok()) return text.getFailure();
  return readPreparedPlant(path, text.getValue(), plant);
}

Result<PlantDescription> readPreparedPlant(const std::string& path, const std::string& text,
                                           std::int32_t plant) {
  try {
    return readPlantDescription(text, plant);
  } catch (const ConfigurationError& failure) {
    return fail("plant-logger: prepared by the module, but plant-logger cannot read plant " +
                std::to_string(plant) + " of " + path + ": " + failure.what());
  }
}

bool FileState::operator==(const FileState& other) const {
  return exists == other.exists && device == other.device && inode == other.inode &&
         size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec;
}

FileState fileStateOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return {true, status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

Failure changedWhileRead(const std::string& path) {
  return fail("plant-logger: the configuration file " + path + " changed while it was read");
}

std::vector<std::int32_t> declaredPlantNumbers(const std::string& text) {
  std::int32_t declared = 0;
  try {
    declared = readConfiguration(text).numberOfPlants;
  } catch (const ConfigurationError&) {
    // No JSON: the module's refusal of plant 1 says so.
  }
  std::vector<std::int32_t> plants;
  for (std::int32_t plant = 1; plant <= std::min(declared, kMaxPlantNumber); ++plant) {
    plants.push_back(plant);
  }
  if (plants.empty()) plants.push_back(1);
  return plants;
}

Failure moduleRefusal(const std::string& moduleText, const std::string& path, std::int32_t plant) {
  Failure refused = fail(moduleText);
  for (const std::string& line : explainRefusal(path, plant)) addLine(refused, line);
  return refused;
}

std::string declaredPlants(const PlantsConfiguration& configuration) {
  const std::string& count = configuration.numberOfPlantsText.empty()
                                 ? std::to_string(configuration.numberOfPlants)
                                 : configuration.numberOfPlantsText;
  return count + (count == "1" ? " plant" : " plants");
}

namespace {

// plant-logger's own reading of plant: nothing when it reads; else the line that says why, and
// the check that refused it (none for text that is not JSON).
struct HostVerdict {
  bool refused = false;
  std::optional<PlantRefusal> refusal;
  std::string line;
};

HostVerdict hostVerdict(const std::string& path, const std::string& text, std::int32_t plant) {
  HostVerdict verdict;
  try {
    readPlantDescription(text, plant);
  } catch (const ConfigurationSyntaxError& failure) {
    verdict.refused = true;
    verdict.line = failure.describeAt(path);
  } catch (const PlantRefusedError& refused) {
    verdict.refused = true;
    verdict.refusal = refused.getRefusal();
    verdict.line = std::string("plant-logger: ") + refused.what();
  }
  return verdict;
}

}  // namespace

std::vector<std::string> explainRefusal(const std::string& path, std::int32_t plant) {
  // The module opens a folder and fails to read it; the system's word for that is the one a
  // user knows.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return {"plant-logger: cannot read configuration file " + path + ": " +
            std::system_category().message(EISDIR)};
  }
  const Result<std::string> read = readConfigurationText(path);
  if (!read.ok()) return {read.getFailure().text};
  const std::string& text = read.getValue();
  const HostVerdict verdict = hostVerdict(path, text, plant);
  if (verdict.refusal == PlantRefusal::aboveDeclared) {
    return {"plant-logger: there is no plant " + std::to_string(plant) + " in " + path +
            ": the file declares " + declaredPlants(readConfiguration(text))};
  }
  const std::string reason = refusalReason(path, text, plant);
  if (reason.empty()) return {};
  return {reason};
}

std::string refusalReason(const std::string& path, const std::string& text, std::int32_t plant) {
  const HostVerdict verdict = hostVerdict(path, text, plant);
  // The module's text says nothing of where a text stops being JSON, and names only the plant
  // ("parsing of NAME failed") when a part of it is missing; its other texts say all.
  const bool moduleSaysAll = verdict.refusal.has_value() &&
                             *verdict.refusal != PlantRefusal::noChannel &&
                             *verdict.refusal != PlantRefusal::channelWithoutPoint;
  return !verdict.refused || moduleSaysAll ? std::string() : verdict.line;
}

}  // namespace velquor::logger
