// The configuration file as plant-logger itself meets it: which file a mode works on, the
// refusal of files it must not hand to the module, reading it for the decoder and for --check,
// telling whether it changed while the module and plant-logger read it, and the logger's own
// lines beside a refusal of the module.
//
// The module names the configuration by the fixed text "VelquorPlants.txt" in its failure texts,
// whatever the file is called; the lines here name the real path and the system's reason.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_CONFIGURATION_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_CONFIGURATION_H_

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modes/options.h"
#include "result.h"
#include "velquor/plant_description.h"

namespace velquor::logger {

// VelquorPlants.txt next to the program (the build tree), else in the installed data folder.
std::string defaultConfiguration();

// options.config, or the default when it is empty.
std::string configurationOf(const LoggerOptions& options);

// Refuses path before anything reads it when it exists but is neither a regular file nor a
// folder: a FIFO would keep the reader waiting, a device such as /dev/zero would be read without
// end. The module speaks for a file that is missing or a folder.
Status checkBeforeReading(const std::string& path);

// The whole text of path (readConfigurationFile); a failure when path is not a regular file,
// cannot be read, or holds 2 GiB or more (more than the module reads).
Result<std::string> readConfigurationText(const std::string& path);

// The description of plant of path, read once the module has prepared it from the same file
// (readPlantOf); the failure names the file's refusal, or the plant and readPlantOf's reason.
Result<PlantDescription> readPreparedPlant(const std::string& path, std::int32_t plant);

// What a file is at one moment: device, inode, size and modification time, or that it cannot be
// looked at. Two readings that differ tell that the file was written, or that another took its
// place, in between.
struct FileState {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileState& other) const;
};
FileState fileStateOf(const std::string& path);

// The failure of a run whose configuration path changed between the module's reading and
// plant-logger's: the two would not agree on the plant.
Failure changedWhileRead(const std::string& path);

// The plants the configuration path declares, 1 to its "Number of plants" (at most 10), as
// --plant all runs them; plant 1 alone when it declares none that a plant number can name, or
// cannot be read, so that the module says why it refuses.
std::vector<std::int32_t> declaredPlantNumbers(const std::string& path);

// The module's failure text refusing to prepare plant of path, followed by plant-logger's lines
// that explain it (explainRefusal).
Failure moduleRefusal(const std::string& moduleText, const std::string& path, std::int32_t plant);

// Why readPlantOf could not read a plant.
struct PlantReadFailure {
  bool fileUnreadable = false;  // the file itself, not its text: what is readConfigurationFile's
  std::string what;             // one line, without "plant-logger: "
};

// Reads plant of path as the decoder needs it (loadPlantDescription: the file in pieces, so that
// what is held is the description). Nothing when it reads; else why: for a text that is not
// JSON, the line readPlantDescription gives of the whole text ("the configuration is not valid
// JSON: ..."), the line of the check that refuses the plant, or the file's refusal.
std::optional<PlantReadFailure> readPlantOf(const std::string& path, std::int32_t plant,
                                            PlantDescription& description);

// The lines to print after the module's own text when it refused to prepare plant of path:
// why the file cannot be read, how many plants the file declares when plant lies past them, or
// refusalReason.
std::vector<std::string> explainRefusal(const std::string& path, std::int32_t plant);

// The line that says what the module's text refusing plant of path leaves out: where the text
// stops being JSON (PATH:LINE:COLUMN: REASON), or which part of the plant is missing (a
// channel, or the points of one). Empty when the module's text says all.
std::string refusalReason(const std::string& path, std::int32_t plant);

// "3 plants", "1 plant"; declared is "Number of plants" as the file writes it.
std::string declaredPlants(const PlantsConfiguration& configuration);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_CONFIGURATION_H_
