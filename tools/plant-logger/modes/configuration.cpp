#include "modes/configuration.h"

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

std::optional<PlantReadFailure> readPlantOf(const std::string& path, std::int32_t plant,
                                            PlantDescription& description) {
  try {
    description = loadPlantDescription(path, plant);
    return std::nullopt;
  } catch (const ConfigurationSyntaxError&) {
    // Said in the words of the reader of the whole text, below.
  } catch (const PlantRefusedError& refused) {
    return PlantReadFailure{false, refused.what()};
  } catch (const ConfigurationError& failure) {
    return PlantReadFailure{true, failure.what()};
  }
  std::string text;
  try {
    text = readConfigurationFile(path);
  } catch (const ConfigurationError& failure) {
    return PlantReadFailure{true, failure.what()};
  }
  try {
    description = readPlantDescription(text, plant);
    return std::nullopt;
  } catch (const ConfigurationError& failure) {
    return PlantReadFailure{false, failure.what()};
  }
}

Result<PlantDescription> readPreparedPlant(const std::string& path, std::int32_t plant) {
  PlantDescription description;
  const std::optional<PlantReadFailure> unread = readPlantOf(path, plant, description);
  if (!unread.has_value()) return description;
  if (unread->fileUnreadable) return fail("plant-logger: " + unread->what);
  return fail("plant-logger: prepared by the module, but plant-logger cannot read plant " +
              std::to_string(plant) + " of " + path + ": " + unread->what);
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

std::vector<std::int32_t> declaredPlantNumbers(const std::string& path) {
  std::int32_t declared = 0;
  try {
    declared = readDeclaredPlants(readConfigurationFile(path)).numberOfPlants;
  } catch (const ConfigurationError&) {
    // Unreadable, or no JSON: the module's refusal of plant 1 says so.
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
// the check that refused it (none for text that is not JSON, nor for a file it cannot read).
struct HostVerdict {
  bool refused = false;
  bool unreadable = false;
  std::optional<PlantRefusal> refusal;
  std::string line;
};

HostVerdict hostVerdict(const std::string& path, std::int32_t plant) {
  HostVerdict verdict;
  try {
    loadPlantDescription(path, plant);
  } catch (const ConfigurationSyntaxError& failure) {
    verdict.refused = true;
    verdict.line = failure.what();  // PATH:LINE:COLUMN: REASON
  } catch (const PlantRefusedError& refused) {
    verdict.refused = true;
    verdict.refusal = refused.getRefusal();
    verdict.line = std::string("plant-logger: ") + refused.what();
  } catch (const ConfigurationError& failure) {
    verdict.refused = true;
    verdict.unreadable = true;
    verdict.line = std::string("plant-logger: ") + failure.what();
  }
  return verdict;
}

// refusalReason of a verdict: the line that says why the module refused, or nothing when the
// module's own text says all.
std::string refusalLineOf(const HostVerdict& verdict) {
  // The module's text says nothing of where a text stops being JSON, and names only the plant
  // ("parsing of NAME failed") when a part of it is missing; its other texts say all.
  const bool moduleSaysAll = verdict.refusal.has_value() &&
                             *verdict.refusal != PlantRefusal::noChannel &&
                             *verdict.refusal != PlantRefusal::channelWithoutPoint;
  return !verdict.refused || verdict.unreadable || moduleSaysAll ? std::string() : verdict.line;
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
  const HostVerdict verdict = hostVerdict(path, plant);
  if (verdict.unreadable) return {verdict.line};
  if (verdict.refusal == PlantRefusal::aboveDeclared) {
    const Result<std::string> read = readConfigurationText(path);
    if (!read.ok()) return {read.getFailure().text};
    try {
      return {"plant-logger: there is no plant " + std::to_string(plant) + " in " + path +
              ": the file declares " + declaredPlants(readDeclaredPlants(read.getValue()))};
    } catch (const ConfigurationError&) {
      return {};  // changed since: no longer JSON, and the module's text has said why
    }
  }
  const std::string reason = refusalLineOf(verdict);
  if (reason.empty()) return {};
  return {reason};
}

std::string refusalReason(const std::string& path, std::int32_t plant) {
  return refusalLineOf(hostVerdict(path, plant));
}

}  // namespace velquor::logger
