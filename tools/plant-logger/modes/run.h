// plant-logger's live run: prepares the plant, runs the emulator and logs every packet it sends
// (packet_log.h), then prints the summary on standard error. Standard output carries the records
// only: the module's own lines go to standard error as the module prints them (nowhere with
// --quiet), beside plant-logger's own notices and errors.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_RUN_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_RUN_H_

#include "modes/options.h"

namespace velquor::logger {

// Runs the emulator until --count or --duration is reached, q is pressed or SIGINT or SIGTERM
// comes, through the stop protocol each time; then prints the summary on standard error.
int runLogger(const LoggerOptions& options);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_RUN_H_
