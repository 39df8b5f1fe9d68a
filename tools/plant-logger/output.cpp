#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace velquor::logger {

namespace {

std::string reasonOf(int error) { return std::system_category().message(error); }

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Refuses an output that is a guarded file. Guarded files that cannot be looked at are no
// danger: what does not exist cannot be overwritten.
Status checkGuarded(const struct stat& output, const std::string& outputName,
                    const std::vector<GuardedFile>& guarded) {
  for (const GuardedFile& file : guarded) {
    struct stat status {};
    if (::stat(file.path.c_str(), &status) != 0) continue;
    if (sameFile(output, status)) {
      return refuse("plant-logger: refusing to write records to " + outputName + ": it is the " +
                    file.role + " " + file.path);
    }
  }
  return {};
}

// "/dev/stdout" and its like name descriptor 1 of the process that opens them, which this
// process has pointed at standard error (or /dev/null): opened, they would send the records
// there. They mean the standard output the process was started with, as "-" does.
bool isStandardOutput(const std::string& path) {
  return path.empty() || path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" ||
         path == "/proc/self/fd/1";
}

}  // namespace

RecordOutput::RecordOutput(bool quiet) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);

  // A closed descriptor 1 leaves records at -1: the first write then fails with EBADF.
  records = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  int lines = -1;
  if (quiet) {
    lines = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  } else {
    lines = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (lines < 0) lines = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  if (lines >= 0) {
    ::dup2(lines, STDOUT_FILENO);
    ::close(lines);
  }
}

RecordOutput::~RecordOutput() {
  if (records >= 0) ::close(records);
}

Status RecordOutput::checkNotGuarded(const std::string& path,
                                     const std::vector<GuardedFile>& guarded) const {
  struct stat output {};
  if (isStandardOutput(path)) {
    if (records < 0 || ::fstat(records, &output) != 0) return {};
    return checkGuarded(output, "standard output", guarded);
  }
  if (::stat(path.c_str(), &output) != 0) return {};
  return checkGuarded(output, path, guarded);
}

Status RecordOutput::open(const std::string& path, const std::vector<GuardedFile>& guarded) {
  if (isStandardOutput(path)) return {};
  // Not O_TRUNC: the file is emptied only once it is known to be none of the guarded ones.
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (file < 0)
    return fail("plant-logger: cannot open the output file " + path + ": " + reasonOf(errno));
  struct stat status {};
  if (::fstat(file, &status) != 0) {
    const int error = errno;
    ::close(file);
    return fail("plant-logger: cannot open the output file " + path + ": " + reasonOf(error));
  }
  if (Status notGuarded = checkGuarded(status, path, guarded); !notGuarded.ok()) {
    ::close(file);
    return notGuarded;
  }
  if (S_ISREG(status.st_mode) && ::ftruncate(file, 0) != 0) {
    const int error = errno;
    ::close(file);
    return fail("plant-logger: cannot empty the output file " + path + ": " + reasonOf(error));
  }
  if (records >= 0) ::close(records);
  records = file;
  name = path;
  return {};
}

bool RecordOutput::write(std::string_view text) {
  if (failed) return false;
  // Where the record starts, on a file that can be cut back to it; -1 on a pipe or terminal.
  const off_t start = ::lseek(records, 0, SEEK_CUR);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(records, text.data() + done, text.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    failure = written < 0 ? errno : ENOSPC;
    failed = true;
    pipeBroken = failure == EPIPE;
    if (done > 0 && start >= 0 && ::ftruncate(records, start) == 0) {
      ::lseek(records, start, SEEK_SET);
    }
    return false;
  }
  return true;
}

bool RecordOutput::readerGone() const {
  if (records < 0) return false;
  pollfd source{records, 0, 0};
  // A pipe's write end reports POLLERR once its last reader has closed it; files and terminals
  // never do.
  if (::poll(&source, 1, 0) != 1 || (source.revents & POLLERR) == 0) return false;
  struct stat status {};
  return ::fstat(records, &status) == 0 && S_ISFIFO(status.st_mode);
}

std::string RecordOutput::writeError() const {
  if (!failed || pipeBroken) return {};
  return "plant-logger: cannot write to " + name + ": " + reasonOf(failure);
}

// Ends the process by SIGPIPE itself, so the parent sees the same end as for a program that never
// ignored the signal. It does not return, and destructors do not run.
void endWithBrokenPipe() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(SIGPIPE, &standard, nullptr);
  // A blocked signal would only stay pending after raise, so SIGPIPE is unblocked first. The exit
  // after it is the fallback, with the status a shell gives for this signal.
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);
}

}  // namespace velquor::logger
