// Which configuration file a mode works on: the one named on the command line, else the bundled
// example.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_CONFIGURATION_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_CONFIGURATION_H_

#include <string>

#include "options.h"

namespace velquor::logger {

// VelquorPlants.txt next to the program (the build tree), else in the installed data folder.
std::string defaultConfiguration();

// options.config, or the default when it is empty.
std::string configurationOf(const LoggerOptions& options);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_CONFIGURATION_H_
