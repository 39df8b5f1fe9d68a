#include "host/replaced_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "host/program_paths.h"
#include "host/text.h"

namespace velquor {

namespace {

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions a new file gets: 0666 less the umask, read without changing it (umask() would
// change it for every thread of the process meanwhile).
mode_t newFileMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
    }
  }
  return 0644;
}

}  // namespace

std::string followLinks(std::string path) {
  for (int links = 0; links < 40; ++links) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    // Empty, or grown since lstat: left as it is, for the system to make of it.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    path = target.front() == '/' ? target : directoryOf(path) + "/" + target;
  }
  return path;
}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard() noexcept {
  if (fd >= 0) ::close(std::exchange(fd, -1));
  if (!temporary.empty()) ::unlink(temporary.c_str());
  temporary.clear();
}

Status FileReplacement::check(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    if (!S_ISDIR(status.st_mode)) return {};
    return fail(systemReason(EISDIR));
  }
  FileReplacement probe;
  return probe.open(path);
}

Status FileReplacement::open(const std::string& path, const ReaderWait& waitForReader) {
  discard();
  struct stat status {};
  // Through every link: /dev/stdout leads to a pipe by a link that names no path.
  const bool exists = ::stat(path.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) {
    return fail(systemReason(EISDIR));
  }
  if (exists && !S_ISREG(status.st_mode)) {
    // Not blocking on the open: a FIFO with no reader is refused (ENXIO), or waited for by
    // waitForReader, instead of holding the caller's thread, and the process's end, for good.
    // The writes block as usual.
    const auto openDirectly = [&path] {
      return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    };
    fd = openDirectly();
    int failure = fd < 0 ? errno : 0;
    while (failure == ENXIO && waitForReader && waitForReader()) {
      fd = openDirectly();
      failure = fd < 0 ? errno : 0;
    }
    if (fd < 0) {
      return fail(systemReason(failure));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {};
  }
  // A regular file, or none yet: the file the links lead to is replaced, and they stay.
  target = followLinks(path);
  // Renaming over a file needs no right to write it; replacing its content does.
  if (exists && ::access(target.c_str(), W_OK) != 0) {
    return fail(systemReason(errno));
  }
  std::string name = directoryOf(target) + "/." + nameOf(target) + ".XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    return fail("cannot create a temporary file in " + quoted(directoryOf(target), '\'') + ": " +
                systemReason(errno));
  }
  temporary = std::move(name);
  ::fchmod(fd, exists ? (status.st_mode & 07777) : newFileMode());
  return {};
}

Status FileReplacement::write(const void* bytes, std::size_t size, const WriteGoesOn& goesOn) {
  const auto* const from = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, from + done, size - done);
    if (n < 0 && errno != EINTR) return fail(systemReason(errno));
    if (n == 0) return fail(systemReason(ENOSPC));
    if (n > 0) done += static_cast<std::size_t>(n);
    if (done < size && goesOn && !goesOn()) return fail(systemReason(EINTR));
  }
  return {};
}

Status FileReplacement::place() {
  if (temporary.empty()) return {};
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    const int failure = errno;
    discard();
    return fail(systemReason(failure));
  }
  temporary.clear();
  return {};
}

Status FileReplacement::close() {
  if (fd < 0) return {};
  // Closed before the rename, so that a reader who finds the file finds it whole.
  if (::close(std::exchange(fd, -1)) != 0) {
    const int failure = errno;
    discard();
    return fail(systemReason(failure));
  }
  return place();
}

Status writeFileWhole(const std::string& path, const std::string& text,
                      const FileReplacement::ReaderWait& waitForReader) {
  FileReplacement file;
  if (Status opened = file.open(path, waitForReader); !opened.ok()) return opened;
  if (Status written = file.write(text.data(), text.size()); !written.ok()) return written;
  return file.close();
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::string folder(4096, '\0');
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return path;
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return folder + (folder == "/" ? "" : "/") + path;
}

}  // namespace velquor
