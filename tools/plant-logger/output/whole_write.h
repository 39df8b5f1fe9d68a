// How a second stop signal ends plant-logger: at once, but between two records, never within
// one. The first SIGINT, SIGTERM or SIGHUP asks the mode to stop (console.h); a second one during
// that stop ends the process with the status 128 and its number, without the summary.
//
// Every thread that writes a record, or a packet to the capture, holds a WholeWrite for the
// length of the writes of that packet. endAtOnce ends the process when no write is in progress,
// or else lets the last write in progress end it as it finishes. A write that its reader holds up
// (a full pipe nobody reads) gets a grace of a second; then the process ends all the same, and
// what the kernel took of that record is all there is of it.
//
// Any thread may hold a WholeWrite; endAtOnce may run in a signal handler.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_WHOLE_WRITE_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_WHOLE_WRITE_H_

#include <termios.h>

namespace velquor::logger {

class WholeWrite {
 public:
  // Waits for good once the process is ending: no write starts after that.
  WholeWrite();
  // Ends the process when endAtOnce came during the write and no other write is in progress.
  ~WholeWrite();
  WholeWrite(const WholeWrite&) = delete;
  WholeWrite& operator=(const WholeWrite&) = delete;
};

// The terminal mode to put back before the process ends at once; null: leave the terminal as
// it is. What terminal points to outlives the setting, until it is set to null again.
void restoreTerminalOnEnd(const termios* terminal);

// Ends the process with status, with the line notice (ending in a line end) on standard error,
// at once or as soon as the write in progress is done. Async-signal-safe; notice must stay
// valid for good. Returns only while a write is in progress.
void endAtOnce(int status, const char* notice);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_WHOLE_WRITE_H_
