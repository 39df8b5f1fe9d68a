// plant-logger --list: a plant's channels and points as the module will emulate them, without
// running it: each point's type, the width its value takes in a packet, and the range the module
// draws from once it has made its bounds decisions (a reversed range swapped, an integer range
// truncated and clamped to 32 bits).
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_LIST_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_LIST_H_

#include "modes/options.h"

namespace velquor::logger {

// Prints the table of options.plant of the configuration on standard output; 1, after one line
// on standard error, when the plant cannot be read as the module's preparation would refuse it.
int listPlant(const LoggerOptions& options);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_LIST_H_
