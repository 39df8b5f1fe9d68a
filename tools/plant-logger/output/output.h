// The files plant-logger writes (the records, the captures), the refusals that protect other
// files from them, and the one place that decides what else may reach the process's standard
// output.
//
// Standard output carries records only, or a capture (--record -). The module prints its
// progress lines with std::cout on file descriptor 1, from the preparation and from its worker
// thread alike, so on construction RecordOutput keeps a duplicate of descriptor 1 for the records
// and points descriptor 1 at standard error (at /dev/null when quiet) for the rest of the
// process. It also ignores SIGPIPE from then on: a reader that goes away makes a write fail with
// EPIPE, and the mode stops the emulator through its stop protocol before it ends as a broken
// pipe ends a Unix tool (endWithBrokenPipe). And SIGXFSZ: a file past the file-size limit fails
// its write with EFBIG ("File too large"), as a full disk fails it.
//
// Every refusal comes before anything is opened: an output that is one of the guarded files (the
// configuration, the module), and two outputs that are one file (checkTargets). Files are told
// apart by device and inode, so a second path or a link to the same file is caught too; a file
// not made yet, by its folder's device and inode and its name there. A file named by --output is
// opened only by open(), which a mode calls once its preparation has succeeded, so a failed run
// leaves that file as it was.
//
// Every piece (a record, a capture's header or record) is written whole with write(2) and no
// buffer, so a reader sees each one as it comes. On a regular file a piece cut short by a failed
// write is taken back, so the file holds whole pieces only.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_OUTPUT_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_OUTPUT_H_

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "velquor/plant_description.h"

namespace velquor::logger {

// How a mode waits for the reader of a FIFO it is to write to: called again and again while the
// FIFO has none, each call waiting a short while (about a tenth of a second) for what the user
// does; false ends the wait, and the open with it. Empty: the open waits in the system.
using ReaderWait = std::function<bool()>;

// A file that no output may overwrite, and what it is to the user ("configuration file").
struct GuardedFile {
  std::string path;
  std::string role;
};

// Which file a path names: its device and inode; for a file not made yet (its symbolic links
// followed), the device and inode of the folder it would be made in and its name there.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // empty for a file that exists
  // A terminal, /dev/null: a device takes any number of writers and loses no file to them.
  bool characterDevice = false;
  bool operator==(const FileIdentity&) const = default;
};

// Nothing when neither the file nor the folder it would be made in can be looked at.
std::optional<FileIdentity> identityOf(const std::string& path);

// "-", "" and the names of descriptor 1 ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"): the
// standard output the process was started with. Opened, those names would reach descriptor 1 as
// this process has pointed it, at standard error.
bool isStandardOutput(const std::string& path);

// OutputFile: one descriptor that plant-logger writes whole pieces to.
//
// giveUp() makes the write under way and every later one fail without a word: a run that stops
// gives up on an output that takes nothing more. A write that waits on a pipe learns of it when
// a signal interrupts it (LogWriter sends one); one that is not waiting fails at its next try.
//
// Threads: write, close and the accessors from one thread at a time; giveUp and readerGone from
// any thread.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Takes descriptor (-1: every write fails with EBADF) and the name it is known by in messages.
  void adopt(int descriptor, std::string fileName);
  // Gives the descriptor up to the caller, -1 when there is none; writes fail from then on.
  int release();

  // Writes bytes whole. False once any write has failed or was given up; later calls write
  // nothing.
  bool write(std::span<const unsigned char> bytes);
  bool write(std::string_view text);

  void giveUp() { givenUp.store(true); }

  // The last reader of the pipe this file is has gone away: seen by a failed write (brokenPipe),
  // or before any (readerGone), which changes no state.
  bool brokenPipe() const { return pipeBroken; }
  bool readerGone() const;

  bool hasFailed() const { return failed; }
  // A write failed because giveUp was called.
  bool wasGivenUp() const { return failed && failure == ECANCELED; }
  // errno of the failed write.
  int getError() const { return failure; }
  // Bytes written whole so far.
  std::uint64_t getWritten() const { return written; }
  const std::string& getName() const { return name; }
  int getDescriptor() const { return fd; }
  // The file the descriptor is; nothing without one.
  std::optional<FileIdentity> getIdentity() const;

  // Closes the descriptor; the system's errno when that fails, else 0.
  int close();

 private:
  int fd = -1;
  std::string name;
  std::uint64_t written = 0;
  bool failed = false;
  bool pipeBroken = false;
  int failure = 0;
  std::atomic<bool> givenUp{false};
};

// RecordOutput: where a mode's records go: standard output, a file (--output), or nowhere (when
// the capture has taken standard output and no file was named).
//
// Threads: construct, checkNotGuarded, open and takeStandardOutput on the main thread before the
// run; write on one thread at a time (the log writer's during a run); the failure accessors after
// that thread is done. readerGone and giveUp may be called from any thread.
class RecordOutput {
 public:
  explicit RecordOutput(bool quiet);
  RecordOutput(const RecordOutput&) = delete;
  RecordOutput& operator=(const RecordOutput&) = delete;

  // Refuses, with the bad-usage status, an output named by path (isStandardOutput: standard
  // output) that is one of the guarded files as they are now.
  Status checkNotGuarded(const std::string& path, const std::vector<GuardedFile>& guarded) const;

  // Puts the file path in place of standard output, opened for writing and, when it is a regular
  // file, emptied; the names of standard output keep it. Checks the guarded files once more on
  // the opened file: a guarded file fails with the bad-usage status, a file that cannot be opened
  // or emptied with kExitFailure. A FIFO without a reader is waited for, with one line saying
  // so, through waitForReader; when that ends the wait, nothing is opened, the records go
  // nowhere and the open succeeds: the caller knows why it ended.
  Status open(const std::string& path, const std::vector<GuardedFile>& guarded,
              const ReaderWait& waitForReader = {});

  // The duplicate of descriptor 1, for a capture that takes standard output; owned by the caller.
  // Records that were to go there go nowhere from here on.
  int takeStandardOutput();

  // Writes text whole (or nowhere). False once any write has failed; later calls write nothing.
  bool write(std::string_view text);

  // The file the records go to, to compare with other outputs; nothing when they go nowhere.
  std::optional<FileIdentity> getIdentity() const;
  // What standard output is, while this output still holds it; nothing once it gave it away.
  std::optional<FileIdentity> standardOutputIdentity() const;
  // Standard output, while this output still holds it, is a terminal.
  bool standardOutputIsTerminal() const;

  void giveUp() { file.giveUp(); }
  bool brokenPipe() const { return file.brokenPipe(); }
  bool readerGone() const { return !nowhere && file.readerGone(); }
  bool wasGivenUp() const { return file.wasGivenUp(); }
  // "cannot write to /dev/full: No space left on device"; empty when no write failed, when the
  // pipe broke (which ends quietly) or when the write was given up (which the run counts).
  std::string writeError() const;

  // What the records go to: "standard output" or the file's path.
  const std::string& getName() const { return file.getName(); }

  // The duplicate of descriptor 1, wherever it is kept now; -1 once given away. A writer of its
  // own (generate's capture to standard output) writes there, away from the module's lines.
  int standardDescriptor() const;

 private:
  OutputFile file;
  int standardOutput = -1;  // owned; the duplicate of descriptor 1 while file holds another file
  bool nowhere = false;
};

// CaptureOutput: a capture file (velquor/capture.h) that plant-logger writes itself, through an
// OutputFile, so that a stop can give up on it as on the records. Its failures read as those of
// CaptureWriter: "run.vqc: cannot write at byte 90: No space left on device".
//
// Threads: as OutputFile.
class CaptureOutput {
 public:
  // Creates path, or opens it and empties it once it is known to be none of the guarded files
  // nor any of taken (outputs already opened), and writes the capture's header. A FIFO without
  // a reader is waited for as RecordOutput::open waits; null when waitForReader ended the wait.
  static Result<std::unique_ptr<CaptureOutput>> create(const std::string& path, std::int32_t plant,
                                                       const PlantDescription& description,
                                                       const std::vector<GuardedFile>& guarded,
                                                       const std::vector<FileIdentity>& taken,
                                                       const ReaderWait& waitForReader = {});
  // The capture on the descriptor output gives up (standard output).
  static Result<std::unique_ptr<CaptureOutput>> onStandardOutput(
      RecordOutput& output, std::int32_t plant, const PlantDescription& description);

  // Appends one packet. False once a write has failed (error says why).
  bool write(std::chrono::system_clock::time_point receivedAt,
             std::span<const unsigned char> bytes);
  // Closes the file; false, with error set, when that fails.
  bool close();

  // "run.vqc: cannot write at byte 90: REASON"; empty when nothing failed, the pipe broke or the
  // write was given up.
  const std::string& getError() const { return error; }
  OutputFile& getFile() { return file; }
  const OutputFile& getFile() const { return file; }

 private:
  CaptureOutput() = default;
  bool writePiece(std::span<const unsigned char> bytes);

  OutputFile file;
  std::string error;
};

// One of the files a run is to write, for checkTargets: its path (isStandardOutput: standard
// output), what is written to it ("records", "the capture", "the capture of plant 3"), what it
// is called as the other of two ("output", "capture", "capture of plant 3"), and whether it is
// binary (a capture), which no terminal is to show.
struct OutputTarget {
  std::string path;
  std::string what;
  std::string role;
  bool binary = false;
};

// Refuses, with the bad-usage status and before anything is opened, a target that is a guarded
// file, and the later of two targets that are one file, naming both:
//   "plant-logger: refusing to write the capture to s4link: it is the output s4.out"
//   "plant-logger: refusing to write the capture to c.vqc: it is standard output, which takes
//   the records"
// Standard output counts as what output holds it as (a file, a FIFO, a terminal). Two targets
// on one character device (a terminal, /dev/null) are let be: a device loses no file. A binary
// target on standard output that is a terminal is refused too.
Status checkTargets(const std::vector<OutputTarget>& targets,
                    const std::vector<GuardedFile>& guarded, const RecordOutput& output);

// Ignores SIGXFSZ for the rest of the process: a write past the file-size limit (ulimit -f) then
// fails with EFBIG and is said as a full disk is, instead of the signal ending the process with a
// file cut short or a temporary left beside it. RecordOutput calls it; so does every mode that
// writes a file without one.
void failWritesPastTheSizeLimit();

// Ends the process the way a broken pipe ends a Unix tool: killed by SIGPIPE, so that the shell
// sees status 128 + 13. Call it only once no worker runs.
[[noreturn]] void endWithBrokenPipe();

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_OUTPUT_H_
