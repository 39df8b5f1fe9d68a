// plant-logger replay: a capture file shown as the live run that recorded it showed it, without
// loading the module: the same records with the same times and sequence numbers, in any of the
// formats, at the recorded pace, as fast as possible, or at a multiple of the recorded pace.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_REPLAY_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_REPLAY_H_

#include "modes/options.h"

namespace velquor::logger {

// Replays options.capture to options.output. A capture cut off or damaged after its header shows
// every whole packet before the cut, then says on standard error where and why it stopped, and
// ends with kExitFailure; a file that is no capture, or of an unknown version, is refused in one
// line.
int replayCapture(const LoggerOptions& options);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_REPLAY_H_
