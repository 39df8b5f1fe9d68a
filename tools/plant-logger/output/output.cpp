/*
 * Carries records and captures from a checked path to whole writes on a descriptor. A named file
 * goes through openUnlessTaken, which opens it without emptying it and compares the opened
 * descriptor with the guarded and taken files; the truncation comes after that, so a refusal
 * leaves the contents alone. Bytes then pass through OutputFile::write, which remembers a failure
 * and turns down later pieces. RecordOutput moves the duplicate of descriptor 1 between its file,
 * standardOutput and a capture that asks for it, so it must be constructed before anything else
 * uses standard output. checkTargets compares paths earlier, while nothing is open yet.
 */
#include "output/output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#include "host/replaced_file.h"
#include "host/text.h"
#include "velquor/capture.h"

namespace velquor::logger {

namespace {

constexpr std::size_t kMaxCapturedPacket = std::numeric_limits<std::int32_t>::max();

// The empty name keeps a file that exists apart from one known by its folder and a name there.
FileIdentity identityOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, {}, S_ISCHR(status.st_mode)};
}

// The identity of a guarded file as it is now; nothing for one that cannot be looked at, which
// is no danger: what does not exist cannot be overwritten.
std::optional<FileIdentity> existingIdentity(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return identityOf(status);
}

Failure refusal(const std::string& what, const std::string& name, const std::string& other) {
  return refuse("plant-logger: refusing to write " + what + " to " + name + ": it is " + other);
}

// Refuses an output that is a guarded file.
Status checkGuarded(const FileIdentity& output, const std::string& what,
                    const std::string& outputName, const std::vector<GuardedFile>& guarded) {
  // Each guarded path is looked up again on each call, so the comparison is with the file it names
  // now. A path that cannot be looked at gives nullopt, which equals no output.
  for (const GuardedFile& file : guarded) {
    if (existingIdentity(file.path) == output) {
      return refusal(what, outputName, "the " + file.role + " " + file.path);
    }
  }
  return {};
}

// ENXIO alone does not prove a FIFO: opening a socket's path gives it too, and waiting for a
// reader there would never end.
bool isFifo(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// Opens path for writing, waiting for the reader of a FIFO through waitForReader (ReaderWait);
// -1 with errno 0 once that ended the wait, -1 with the system's errno on a failure.
int openWaitingForReader(const std::string& path, const ReaderWait& waitForReader) {
  // Not O_TRUNC: the file is emptied only once it is known to be none of the guarded ones.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC;
  // Without blocking, a FIFO that has no reader refuses the open (ENXIO) instead of holding
  // it, so that the mode hears its user while it waits.
  int fd = ::open(path.c_str(), kFlags | O_NONBLOCK, 0666);
  if (fd < 0 && errno == ENXIO && isFifo(path)) {
    printLine("plant-logger: waiting for a reader of the FIFO " + path + "; Ctrl-C stops");
    // With no callback to ask, the open is repeated without O_NONBLOCK and the system holds it
    // until a reader comes.
    if (!waitForReader) return ::open(path.c_str(), kFlags, 0666);
    // The callback runs before each new try and does the waiting, so the loop itself needs no
    // sleep. An error other than ENXIO leaves the loop and is reported as an ordinary failure.
    do {
      if (!waitForReader()) {
        errno = 0;
        return -1;
      }
      fd = ::open(path.c_str(), kFlags | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == ENXIO);
  }
  if (fd < 0) return -1;
  // Writes wait for the reader to take them, as on any descriptor of plant-logger's.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

// The descriptor of path, open for writing but not emptied, once it is known to be none of the
// guarded files nor of taken; -1 when waitForReader ended the wait for a FIFO's reader.
// cannotOpen words the system's refusal.
template <typename CannotOpen>
Result<int> openUnlessTaken(const std::string& path, const std::string& what,
                            const std::vector<GuardedFile>& guarded,
                            const std::vector<FileIdentity>& taken, CannotOpen cannotOpen,
                            const ReaderWait& waitForReader) {
  const int fd = openWaitingForReader(path, waitForReader);
  // This must come before the next test: an ended wait is a successful Result holding -1, which
  // callers tell from a failure by the sign of the value.
  if (fd < 0 && errno == 0) return -1;
  if (fd < 0) return fail(cannotOpen(errno));
  // The descriptor is examined, not the path, so the checks hold for the very file that was opened
  // even if the path names another by now.
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return fail(cannotOpen(error));
  }
  if (Status notGuarded = checkGuarded(identityOf(status), what, path, guarded); !notGuarded.ok()) {
    ::close(fd);
    return notGuarded.getFailure();
  }
  for (const FileIdentity& other : taken) {
    if (other == identityOf(status) && !other.characterDevice) {
      ::close(fd);
      return refusal(what, path, "another output of this run");
    }
  }
  return fd;
}

// Empties fd when it is a regular file; the system's errno when that fails, else 0.
int emptyIfRegular(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return errno;
  // The type is tested first because ftruncate refuses a pipe or a terminal, which would turn a
  // usable output into an error.
  if (S_ISREG(status.st_mode) && ::ftruncate(fd, 0) != 0) return errno;
  return 0;
}

}  // namespace

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return identityOf(status);
  // Only a missing file goes on to its folder; another error, such as a folder that may not be
  // searched, gives nothing. A link whose target is missing also ends up here, as stat follows it.
  if (errno != ENOENT) return std::nullopt;
  // Where the file would be made, its symbolic links followed.
  const std::string target = followLinks(path);
  // With no links to follow, "logs/a.out" gives folder "logs" and name "a.out", "/a.out" gives "/"
  // and "a.out". For a bare "a.out" rfind returns npos, the folder is ".", and npos + 1 wraps to
  // 0, so substr takes the whole name.
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : target.substr(0, slash);
  if (::stat(folder.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, target.substr(slash + 1), false};
}

// Compares text only, so "./-" is a file called "-". Other paths that lead to the same file are
// caught by identity instead.
bool isStandardOutput(const std::string& path) {
  return path.empty() || path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" ||
         path == "/proc/self/fd/1";
}

OutputFile::~OutputFile() {
  if (fd >= 0) ::close(fd);
}

// The name is more than wording: RecordOutput compares it with "standard output" to know whether
// its file still holds the duplicate of descriptor 1.
void OutputFile::adopt(int descriptor, std::string fileName) {
  if (fd >= 0) ::close(fd);
  fd = descriptor;
  name = std::move(fileName);
}

int OutputFile::release() { return std::exchange(fd, -1); }

bool OutputFile::write(std::span<const unsigned char> bytes) {
  if (failed) return false;
  // Where the piece starts, on a file that can be cut back to it; -1 on a pipe or terminal.
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  std::size_t done = 0;
  int error = 0;
  // A write may take only part of the bytes, so the rest is offered again from done. An empty
  // piece skips the loop and succeeds.
  while (done < bytes.size()) {
    // Tested before each write, so a piece already partly out stops here too. ECANCELED is the
    // mark wasGivenUp looks for.
    if (givenUp.load()) {
      error = ECANCELED;
      break;
    }
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
      continue;
    }
    // An interrupted write goes on unless it was interrupted to be given up (the loop's test).
    if (count < 0 && errno == EINTR) continue;
    // A write that takes nothing and reports no error would repeat forever, so it is treated as a
    // full disk.
    error = count < 0 ? errno : ENOSPC;
    break;
  }
  if (error == 0) {
    // Only whole pieces count, which keeps the total at the start of a piece that fails.
    written += bytes.size();
    return true;
  }
  failure = error;
  failed = true;
  pipeBroken = error == EPIPE;
  // If a piece starts at offset 90 and 20 of its 50 bytes got out, the file is cut back to 90.
  // ftruncate leaves the offset at 110, so it is moved back as well.
  if (done > 0 && start >= 0 && ::ftruncate(fd, start) == 0) ::lseek(fd, start, SEEK_SET);
  return false;
}

bool OutputFile::write(std::string_view text) {
  return write(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

bool OutputFile::readerGone() const {
  if (fd < 0) return false;
  // No events are asked for because poll reports POLLERR regardless, and the zero timeout makes
  // this a look, not a wait.
  pollfd source{fd, 0, 0};
  // A pipe's write end reports POLLERR once its last reader has closed it; files and terminals
  // never do.
  if (::poll(&source, 1, 0) != 1 || (source.revents & POLLERR) == 0) return false;
  // POLLERR can come from other kinds of descriptor, so it counts as a lost reader only on a FIFO
  // or pipe.
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

std::optional<FileIdentity> OutputFile::getIdentity() const {
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) return std::nullopt;
  return identityOf(status);
}

int OutputFile::close() {
  if (fd < 0) return 0;
  // fd becomes -1 before the close is judged, so the destructor cannot close the same number
  // again, even after a failure.
  return ::close(std::exchange(fd, -1)) == 0 ? 0 : errno;
}

void failWritesPastTheSizeLimit() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

RecordOutput::RecordOutput(bool quiet) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  failWritesPastTheSizeLimit();

  // A closed descriptor 1 leaves the file at -1: the first write then fails with EBADF.
  file.adopt(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3), "standard output");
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

int RecordOutput::standardDescriptor() const {
  if (standardOutput >= 0) return standardOutput;
  // Until open moves it to standardOutput, the duplicate is held by file itself, recognised by its
  // name.
  return nowhere || file.getName() != "standard output" ? -1 : file.getDescriptor();
}

std::optional<FileIdentity> RecordOutput::standardOutputIdentity() const {
  const int fd = standardDescriptor();
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) return std::nullopt;
  return identityOf(status);
}

bool RecordOutput::standardOutputIsTerminal() const {
  const int fd = standardDescriptor();
  return fd >= 0 && ::isatty(fd) == 1;
}

std::optional<FileIdentity> RecordOutput::getIdentity() const {
  // Needed because an ended FIFO wait sets nowhere while file keeps the descriptor it had.
  if (nowhere) return std::nullopt;
  return file.getIdentity();
}

Status RecordOutput::checkNotGuarded(const std::string& path,
                                     const std::vector<GuardedFile>& guarded) const {
  if (isStandardOutput(path)) {
    const std::optional<FileIdentity> output = standardOutputIdentity();
    if (!output.has_value()) return {};
    return checkGuarded(*output, "records", "standard output", guarded);
  }
  const std::optional<FileIdentity> output = existingIdentity(path);
  // A path that cannot be looked at passes here; open checks again on the descriptor it gets.
  if (!output.has_value()) return {};
  return checkGuarded(*output, "records", path, guarded);
}

Status RecordOutput::open(const std::string& path, const std::vector<GuardedFile>& guarded,
                          const ReaderWait& waitForReader) {
  if (isStandardOutput(path)) return {};
  const Result<int> opened = openUnlessTaken(
      path, "records", guarded, {},
      [&path](int error) {
        return "plant-logger: cannot open the output file " + path + ": " + systemReason(error);
      },
      waitForReader);
  if (!opened.ok()) return opened.getFailure();
  const int fd = opened.getValue();
  if (fd < 0) {
    nowhere = true;
    return {};
  }
  if (const int error = emptyIfRegular(fd); error != 0) {
    ::close(fd);
    return fail("plant-logger: cannot empty the output file " + path + ": " + systemReason(error));
  }
  // Released before adopt, which would otherwise close it. On a first open, previous is the
  // duplicate of descriptor 1 and is kept in standardOutput; a second open finds that place filled
  // and closes the file it replaces.
  const int previous = file.release();
  if (standardOutput < 0 && !nowhere) {
    standardOutput = previous;
  } else if (previous >= 0) {
    ::close(previous);
  }
  file.adopt(fd, path);
  // Records flow again even if a capture took standard output before this.
  nowhere = false;
  return {};
}

int RecordOutput::takeStandardOutput() {
  // Once open has moved the records to a file, handing over the duplicate does not disturb them.
  // Otherwise file holds it, and giving it away leaves the records nowhere to go.
  if (standardOutput >= 0) return std::exchange(standardOutput, -1);
  if (nowhere || file.getName() != "standard output") return -1;
  nowhere = true;
  return file.release();
}

// Records that go nowhere count as written, so callers need no special case.
bool RecordOutput::write(std::string_view text) { return nowhere || file.write(text); }

std::string RecordOutput::writeError() const {
  if (!file.hasFailed() || file.brokenPipe() || file.wasGivenUp()) return {};
  return "plant-logger: cannot write to " + file.getName() + ": " + systemReason(file.getError());
}

Result<std::unique_ptr<CaptureOutput>> CaptureOutput::create(
    const std::string& path, std::int32_t plant, const PlantDescription& description,
    const std::vector<GuardedFile>& guarded, const std::vector<FileIdentity>& taken,
    const ReaderWait& waitForReader) {
  const auto cannotCreate = [&path](int error) {
    return "plant-logger: " + path + ": cannot create: " + systemReason(error);
  };
  const Result<int> opened =
      openUnlessTaken(path, "the capture", guarded, taken, cannotCreate, waitForReader);
  if (!opened.ok()) return opened.getFailure();
  if (opened.getValue() < 0) return std::unique_ptr<CaptureOutput>();
  std::unique_ptr<CaptureOutput> capture(new CaptureOutput());
  // Owned from here on, so each later failure closes the descriptor when capture is destroyed.
  capture->file.adopt(opened.getValue(), path);
  if (const int error = emptyIfRegular(capture->file.getDescriptor()); error != 0) {
    return fail(cannotCreate(error));
  }
  if (!capture->writePiece(encodeCaptureHeader(plant, description))) {
    return fail("plant-logger: " + capture->error);
  }
  return capture;
}

Result<std::unique_ptr<CaptureOutput>> CaptureOutput::onStandardOutput(
    RecordOutput& output, std::int32_t plant, const PlantDescription& description) {
  std::unique_ptr<CaptureOutput> capture(new CaptureOutput());
  capture->file.adopt(output.takeStandardOutput(), "standard output");
  if (!capture->writePiece(encodeCaptureHeader(plant, description))) {
    // Ends the process here, as a lost reader leaves no message in error to report.
    if (capture->file.brokenPipe()) endWithBrokenPipe();
    return fail("plant-logger: " + capture->error);
  }
  return capture;
}

bool CaptureOutput::writePiece(std::span<const unsigned char> bytes) {
  // Read before the write: with 90 bytes written whole, a failure in the next piece is reported at
  // byte 90.
  const std::uint64_t at = file.getWritten();
  if (file.write(bytes)) return true;
  if (!file.brokenPipe() && !file.wasGivenUp() && error.empty()) {
    error = file.getName() + ": cannot write at byte " + std::to_string(at) + ": " +
            systemReason(file.getError());
  }
  return false;
}

bool CaptureOutput::write(std::chrono::system_clock::time_point receivedAt,
                          std::span<const unsigned char> bytes) {
  // Both tests are needed: a broken or given-up pipe fails the file but leaves error empty, while
  // an oversized packet sets error on a file that has not failed.
  if (file.hasFailed() || !error.empty()) return false;
  // The largest size let through is 2147483647 bytes. The test precedes the encoding, so nothing
  // of a larger packet reaches the file.
  if (bytes.size() > kMaxCapturedPacket) {
    error =
        file.getName() + ": a packet of " + std::to_string(bytes.size()) + " bytes is too large";
    return false;
  }
  return writePiece(encodeCaptureRecord(toCaptureTime(receivedAt), bytes.data(), bytes.size()));
}

bool CaptureOutput::close() {
  if (const int failure = file.close(); failure != 0) {
    error = file.getName() + ": cannot close: " + systemReason(failure);
    return false;
  }
  return true;
}

Status checkTargets(const std::vector<OutputTarget>& targets,
                    const std::vector<GuardedFile>& guarded, const RecordOutput& output) {
  struct Seen {
    std::optional<FileIdentity> identity;
    bool standard = false;
    std::string described;  // as the other of two: "the output s4.out"
    std::string takes;      // what goes to it: "the records", "the capture of plant 1"
  };
  std::vector<Seen> seen;
  for (const OutputTarget& target : targets) {
    Seen current;
    current.standard = isStandardOutput(target.path);
    const std::string name = current.standard ? "standard output" : target.path;
    // "records" gets its article here; the captures' wording already has one.
    current.takes = target.what == "records" ? "the records" : target.what;
    if (current.standard) {
      if (target.binary && output.standardOutputIsTerminal()) {
        return refuse("plant-logger: refusing to write " + target.what +
                      " to standard output: it is a terminal");
      }
      current.identity = output.standardOutputIdentity();
      current.described = "standard output, which takes " + current.takes;
    } else {
      // Unlike existingIdentity, this also identifies a file not made yet, so two targets that
      // would create the same file are caught.
      current.identity = identityOf(target.path);
      current.described = "the " + target.role + " " + target.path;
    }
    // Kept apart from the identity test below, which lets character devices pass and needs an
    // identity: two outputs on standard output are refused even on a terminal or when it is
    // closed.
    for (const Seen& earlier : seen) {
      if (current.standard && earlier.standard) {
        return refuse("plant-logger: refusing to write " + target.what +
                      " to standard output: it takes " + earlier.takes);
      }
    }
    if (!current.identity.has_value()) {
      // Still remembered, because the standard output test above works without an identity.
      seen.push_back(std::move(current));
      continue;
    }
    if (Status notGuarded = checkGuarded(*current.identity, target.what, name, guarded);
        !notGuarded.ok()) {
      return notGuarded;
    }
    for (const Seen& earlier : seen) {
      // An earlier target without an identity never matches, since current has one here.
      if (earlier.identity == current.identity && !current.identity->characterDevice) {
        return refusal(target.what, name, earlier.described);
      }
    }
    seen.push_back(std::move(current));
  }
  return {};
}

void endWithBrokenPipe() {
  struct sigaction standard {};
  // RecordOutput set SIGPIPE to be ignored, and raise would do nothing until the default action is
  // back.
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(SIGPIPE, &standard, nullptr);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  // A blocked signal would stay pending instead of ending the process. Should raise return all the
  // same, _exit gives the status a shell would show, 128 + 13 = 141.
  sigaddset(&pipeOnly, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);
}

}  // namespace velquor::logger
