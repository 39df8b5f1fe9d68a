// The rule that host-side readers apply to a path that must name a regular file (a
// configuration, a capture the replay module plays): asked of the path before anything opens it,
// since opening a FIFO waits for a writer and a device may never end, and asked again of what
// was opened, in case something else took the file's place meanwhile. Internal to the host side;
// nothing here is exported.
#ifndef VELQUOR_HOST_REGULAR_FILE_H_
#define VELQUOR_HOST_REGULAR_FILE_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/text.h"

namespace velquor {

// Why a file of this mode is not a regular file, as the readers say it.
inline std::string notRegular(mode_t mode) {
  if (S_ISDIR(mode)) return "is not a regular file (a folder)";
  if (S_ISFIFO(mode)) return "is not a regular file (a FIFO)";
  if (S_ISCHR(mode)) return "is not a regular file (a character device)";
  if (S_ISBLK(mode)) return "is not a regular file (a block device)";
  if (S_ISSOCK(mode)) return "is not a regular file (a socket)";
  return "is not a regular file";
}

// What openRegularFile found.
struct RegularFileOpening {
  int fd = -1;          // open for reading, close-on-exec, owned by the caller; -1 if refused
  bool regular = true;  // false when refused for being no regular file
  std::string reason;   // why it was refused: notRegular's words, or the system's
};

// Opens path for reading when it names a regular file.
inline RegularFileOpening openRegularFile(const std::string& path) {
  RegularFileOpening opening;
  const auto systemFailure = [&opening](int error) {
    opening.reason = systemReason(error);
    return opening;
  };
  const auto notRegularFile = [&opening](mode_t mode) {
    opening.regular = false;
    opening.reason = notRegular(mode);
    return opening;
  };
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return systemFailure(errno);
  if (!S_ISREG(status.st_mode)) return notRegularFile(status.st_mode);
  // Without O_NONBLOCK a FIFO put in the file's place since the check would block the open;
  // reads of a regular file ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return systemFailure(errno);
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    return systemFailure(error);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return notRegularFile(status.st_mode);
  }
  opening.fd = fd;
  return opening;
}

}  // namespace velquor

#endif  // VELQUOR_HOST_REGULAR_FILE_H_
