// plant-logger --check: prepares every plant a configuration file declares, one after the other,
// without running the emulator, and gives a verdict per plant.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_CHECK_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_CHECK_H_

#include "modes/options.h"

namespace velquor::logger {

// Prepares plants 1 to "Number of plants" (at most 10) one after the other and prints one
// verdict line each; 1 when any of them failed.
int checkConfiguration(const LoggerOptions& options);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_CHECK_H_
