// Replacing a file that a module or a tool writes for its user (a report, a capture), so that a
// reader of it never sees a part of one: the new content goes to a temporary file beside it,
// which is renamed over it once written. A link is followed (and stays a link); a file that
// exists and is no regular file (a FIFO, /dev/stderr) is written directly (a FIFO only when a
// reader has it open), since nothing can be renamed over it. The temporary takes the permissions
// of the file it replaces, else those a new file gets. Nothing is left behind on a failure but
// what was there before. Internal to the host side (velquor_host_util), which the test modules
// link too.
//
// A FileReplacement is used by one thread at a time; it holds no state shared with others.
#ifndef VELQUOR_HOST_REPLACED_FILE_H_
#define VELQUOR_HOST_REPLACED_FILE_H_

#include <cstddef>
#include <functional>
#include <string>

#include "host/result.h"

namespace velquor {

class FileReplacement {
 public:
  FileReplacement() = default;
  // Closes what is still open and removes a temporary that was not put in place.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // How open waits for the reader of a FIFO that none has open yet: called again and again
  // while there is none, each call waiting a short while (a tenth of a second, say) for what
  // the user does; false ends the wait.
  using ReaderWait = std::function<bool()>;

  // Opens what will replace path: the temporary beside the file the links lead to, or the
  // existing file itself when it is no regular file. A failure, its text the reason (no line
  // end, no path), when path is a folder, an existing file may not be written, or nothing
  // can be created beside it. A FIFO without a reader fails at once ("No such device or
  // address") without waitForReader, else once waitForReader ends the wait.
  Status open(const std::string& path, const ReaderWait& waitForReader = {});

  // Whether open(path) would succeed, told without a trace: a temporary made is removed, and a
  // file that is no regular file is not opened (a FIFO's reader would see its end), so that only
  // a folder fails for one. For a check before work that takes long, whose result goes to path.
  static Status check(const std::string& path);

  // Whether the file is written directly (a FIFO, a device) rather than through a temporary;
  // meaningful between open() and place().
  bool writesDirectly() const { return fd >= 0 && temporary.empty(); }

  // The descriptor to write to, -1 when not open. Its writes reach the file the same after
  // place() as before it.
  int descriptor() const { return fd; }

  // Whether a write that a signal interrupted, or cut short, goes on with the rest: called each
  // time, on the writing thread, before the next attempt. For a caller whose signals only set a
  // flag (a Python interpreter's), so that Ctrl-C ends a write that a FIFO's reader holds.
  using WriteGoesOn = std::function<bool()>;

  // Writes size bytes at once; a failure, its text the reason, when that fails, or when goesOn
  // ends the write ("Interrupted system call"). Without goesOn a signal never ends it: each write
  // goes on where it stopped.
  Status write(const void* bytes, std::size_t size, const WriteGoesOn& goesOn = {});

  // Renames the temporary over the file; the descriptor stays open on it. Nothing for a file
  // written directly. A failure, its text the reason, when the rename fails; the temporary is
  // removed then.
  Status place();

  // Closes the descriptor, placing the temporary first when that has not been done. A failure,
  // its text the reason, when either fails; a temporary not placed is removed.
  Status close();

  // Closes the descriptor and removes a temporary not yet placed; what was there stays.
  void discard() noexcept;

 private:
  int fd = -1;
  std::string temporary;  // empty when the file is written directly, or once placed
  std::string target;
};

// Writes text to path as a FileReplacement does, whole. A failure, its text the reason (no line
// end), when that fails.
Status writeFileWhole(const std::string& path, const std::string& text,
                      const FileReplacement::ReaderWait& waitForReader = {});

// The file path's symbolic links lead to, as far as the kernel would follow them (40 links),
// even when it does not exist yet; path itself when it is no link or cannot be read.
std::string followLinks(std::string path);

// path against the working folder now, so that a later change of folder does not move it; as it
// is when the working folder cannot be read.
std::string absolutePath(const std::string& path);

}  // namespace velquor

#endif  // VELQUOR_HOST_REPLACED_FILE_H_
