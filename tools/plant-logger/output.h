// RecordOutput: where a mode's records go, and the one place that decides what else may reach
// the process's standard output.
//
// Standard output carries records only. The module prints its progress lines with std::cout on
// file descriptor 1, from the preparation and from its worker thread alike, so on construction
// RecordOutput keeps a duplicate of descriptor 1 for the records and points descriptor 1 at
// standard error (at /dev/null when quiet) for the rest of the process. It also ignores SIGPIPE
// from then on: a reader that goes away makes a write fail with EPIPE, and the mode stops the
// emulator through its stop protocol before it ends as a broken pipe ends a Unix tool
// (endWithBrokenPipe).
//
// A file named by --output is opened only by open(), which a mode calls once its preparation has
// succeeded, so a failed run leaves that file as it was. Neither the output file nor standard
// output may be one of the guarded files (the configuration, the module): they are compared by
// device and inode, so a second path or a hard link to the same file is caught too.
//
// Records are written with write(2) and no buffer, so a reader sees each one as it comes. On a
// regular file a record cut short by a failed write is taken back, so the file holds whole
// records only.
//
// Threads: construct, checkNotGuarded and open on the main thread before the run; write on one
// thread at a time (the session's consumer thread during a run); the failure accessors after
// the writer thread is done. readerGone may be called from any thread.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_OUTPUT_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_OUTPUT_H_

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace velquor::logger {

// A file that no output may overwrite, and what it is to the user ("configuration file").
struct GuardedFile {
  std::string path;
  std::string role;
};

class RecordOutput {
 public:
  explicit RecordOutput(bool quiet);
  ~RecordOutput();
  RecordOutput(const RecordOutput&) = delete;
  RecordOutput& operator=(const RecordOutput&) = delete;

  // Refuses, with the bad-usage status, an output named by path ("", "-" or a name of
  // descriptor 1: standard output) that is one of the guarded files as they are now.
  Status checkNotGuarded(const std::string& path, const std::vector<GuardedFile>& guarded) const;

  // Puts the file path in place of standard output, opened for writing and, when it is a regular
  // file, emptied; "", "-" and the names of descriptor 1 ("/dev/stdout", "/dev/fd/1",
  // "/proc/self/fd/1") keep standard output. Checks the guarded files once more on the
  // opened file: a guarded file fails with the bad-usage status, a file that cannot be opened
  // or emptied with kExitFailure.
  Status open(const std::string& path, const std::vector<GuardedFile>& guarded);

  // Writes text whole. False once any write has failed; later calls write nothing.
  bool write(std::string_view text);

  // A write failed with EPIPE: the reader of the pipe has gone away.
  bool brokenPipe() const { return pipeBroken; }
  // The records go to a pipe that no one reads any more, seen before any write fails: a mode
  // that waits for its next record stops at once. Changes no state.
  bool readerGone() const;
  // "cannot write to /dev/full: No space left on device"; empty when no write failed or when
  // the pipe broke (which ends quietly).
  std::string writeError() const;

  // What the records go to: "standard output" or the file's path.
  const std::string& getName() const { return name; }

 private:
  int records = -1;  // owned; the duplicate of descriptor 1, or the output file
  std::string name = "standard output";
  bool failed = false;
  bool pipeBroken = false;
  int failure = 0;  // errno of the failed write
};

// Ends the process the way a broken pipe ends a Unix tool: killed by SIGPIPE, so that the shell
// sees status 128 + 13. Call it only once no worker runs.
[[noreturn]] void endWithBrokenPipe();

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_OUTPUT_H_
