/*
 * Runs programs as child processes for tests, feeds them input, and collects what they write and
 * how they end. Program connects the standard streams to pipes or temporary files, TerminalProgram
 * puts the child on a pseudo-terminal, and Fifo holds the reading end of a named pipe.
 * Constructors start the child, waits poll until a deadline and report a timeout as false or an
 * empty optional, and destructors kill a child whose ending was not recorded. The recorded ending
 * is the state to respect: once set, the pid has been reaped and must not be waited for or killed
 * again.
 */
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velquor::testing {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollStep{20};

// mkstemp fills in the X characters in place, so the pattern becomes the path of a new, empty file
// that the caller must remove. An empty TMPDIR counts as unset.
std::string temporaryFile(const char* role) {
  const char* directory = std::getenv("TMPDIR");
  std::string pattern =
      std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
      "/plant-logger-" + role + "-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  return pattern;
}

// The pointers borrow the strings' own storage, so arguments must outlive the result and stay
// unchanged. The closing null marks the end of the array for exec and spawn.
std::vector<char*> argumentVector(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The test's environment, each NAME=value of added in place of the test's NAME or beside it.
std::vector<std::string> environmentWith(const std::vector<std::string>& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Whole names are compared: adding TZ=UTC drops an inherited TZ=CET but keeps TZDIR=/x. An
    // entry without '=' is its own name, since substr then takes the full text.
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& addition : added) {
      replaced = replaced || addition.substr(0, addition.find('=')) == name;
    }
    if (!replaced) entries.push_back(text);
  }
  entries.insert(entries.end(), added.begin(), added.end());
  return entries;
}

Ending endingOf(int status) {
  Ending ending;
  // The two cases exclude each other: exit code 3 sets exited and exitCode, while death by SIGKILL
  // sets only signal, to 9.
  if (WIFEXITED(status)) {
    ending.exited = true;
    ending.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    ending.signal = WTERMSIG(status);
  }
  return ending;
}

// Polls for the child's end until deadline.
std::optional<Ending> reap(pid_t pid, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return endingOf(status);
    // Checked after waitpid, so a zero deadline still makes one attempt; Program::wait relies on
    // that.
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
}

// SIGKILL cannot be caught or ignored, which is why the wait may block without a deadline. Waiting
// also keeps the child from staying behind as a zombie.
void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

// Options already set stay in front, joined by a colon: history_size=7 becomes
// TSAN_OPTIONS=history_size=7:report_thread_leaks=0. The result has the NAME=value form that
// environmentWith expects.
std::string endingAtOnceUnderThreadSanitizer() {
  const char* const options = std::getenv("TSAN_OPTIONS");
  const std::string kept = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
  return "TSAN_OPTIONS=" + kept + "report_thread_leaks=0";
}

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string contentsOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

Program::Program(const std::vector<std::string>& arguments, Streams streams,
                 const std::vector<std::string>& environment)
    : errPath(streams.errorPipe ? std::string() : temporaryFile("err")) {
  // A test that writes into the input of a program that has ended must see EPIPE, not die.
  std::signal(SIGPIPE, SIG_IGN);
  int inputPipe[2] = {-1, -1};
  int outputPipe[2] = {-1, -1};
  // O_CLOEXEC keeps the original pipe ends out of the started program; the dup2 copies on 0, 1 and
  // 2 do not carry the flag. If the program inherited the write end of its own input, closeInput
  // could not give it an end of file.
  if (streams.inputPipe && ::pipe2(inputPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (streams.outputPipe && ::pipe2(outputPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int errorPipe[2] = {-1, -1};
  if (streams.errorPipe && ::pipe2(errorPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (!streams.outputPipe) outPath = temporaryFile("out");
  // Closed before the start, the pipe has no reader from the program's first write on.
  if (streams.outputUnread) ::close(outputPipe[0]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams.inputPipe) {
    posix_spawn_file_actions_adddup2(&actions, inputPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (streams.outputPipe) {
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 1);
  } else {
    // No O_CREAT is needed, because temporaryFile has already created the file.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
  }
  if (streams.errorPipe) {
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_TRUNC, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // An ignored signal stays ignored across exec, so without this reset the program would inherit
  // the SIGPIPE setting made above and would not die from writing to a closed pipe.
  sigset_t standard;
  sigemptyset(&standard);
  for (const int signalNumber : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&standard, signalNumber);
  }
  posix_spawnattr_setsigdefault(&attributes, &standard);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv = argumentVector(arguments);
  // Kept in a named local because envp points into these strings until posix_spawn returns.
  const std::vector<std::string> variables = environmentWith(environment);
  std::vector<char*> envp = argumentVector(variables);
  // posix_spawn returns the error number itself and does not search PATH, so the first argument
  // must be a usable path.
  const int failure = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its copies of the child's ends. An open write end here would hide the end
  // of output from the reads below, and an open read end of the input would keep writes from
  // failing with EPIPE after the program has ended.
  if (streams.inputPipe) {
    ::close(inputPipe[0]);
    inputEnd = inputPipe[1];
  }
  if (streams.outputPipe) {
    ::close(outputPipe[1]);
    // With outputUnread the read end is already closed; -1 keeps the destructor from closing that
    // number again.
    outputEnd = streams.outputUnread ? -1 : outputPipe[0];
  }
  if (streams.errorPipe) {
    ::close(errorPipe[1]);
    errorEnd = errorPipe[0];
  }
  if (failure != 0) throw std::runtime_error("cannot start " + arguments[0]);
}

Program::~Program() {
  if (!ending) killAndReap(pid);
  if (inputEnd >= 0) ::close(inputEnd);
  if (outputEnd >= 0) ::close(outputEnd);
  if (errorEnd >= 0) ::close(errorEnd);
  if (!outPath.empty()) std::remove(outPath.c_str());
  if (!errPath.empty()) std::remove(errPath.c_str());
}

// Returns everything written so far, not just what is new: a pipe is drained into piped without
// waiting, a file is read again from its start.
std::string Program::out() const {
  if (outPath.empty()) {
    drainOutput(std::chrono::milliseconds(0));
    return piped;
  }
  return contentsOf(outPath);
}

std::string Program::err() const {
  if (errPath.empty()) {
    drainError();
    return pipedError;
  }
  return contentsOf(errPath);
}

void Program::input(const std::string& text) const {
  [[maybe_unused]] const ssize_t written = ::write(inputEnd, text.data(), text.size());
}

// Once its input is closed, the program reads end of file after the bytes still in the pipe.
void Program::closeInput() {
  ::close(inputEnd);
  inputEnd = -1;
}

// Output already drained stays in piped, so out() still returns it; drainOutput does nothing once
// the descriptor is -1.
void Program::closeOutput() {
  ::close(outputEnd);
  outputEnd = -1;
}

void Program::drainOutput(std::chrono::milliseconds timeout) const {
  if (outputEnd < 0) return;
  pollfd source{outputEnd, POLLIN, 0};
  while (::poll(&source, 1, static_cast<int>(timeout.count())) > 0) {
    char chunk[4096];
    const ssize_t length = ::read(outputEnd, chunk, sizeof chunk);
    // At end of file poll keeps reporting the pipe as ready, so the loop has to stop here.
    if (length <= 0) return;
    piped.append(chunk, static_cast<std::size_t>(length));
    // Only the first poll may wait; later rounds just take what is already there.
    timeout = std::chrono::milliseconds(0);
  }
}

void Program::drainError() const {
  pollfd source{errorEnd, POLLIN, 0};
  while (errorEnd >= 0 && ::poll(&source, 1, 0) > 0) {
    char chunk[4096];
    const ssize_t length = ::read(errorEnd, chunk, sizeof chunk);
    if (length <= 0) return;
    pipedError.append(chunk, static_cast<std::size_t>(length));
  }
}

// FIONREAD counts the waiting bytes without reading them, so the pipe stays as full as the program
// left it. Calling err() first would empty it.
bool Program::waitForErrorHeld(std::size_t bytes, std::chrono::milliseconds deadline) const {
  const auto until = Clock::now() + deadline;
  for (;;) {
    int held = 0;
    if (::ioctl(errorEnd, FIONREAD, &held) == 0 && static_cast<std::size_t>(held) >= bytes) {
      return true;
    }
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

// Blocking is inferred from a byte count that is above zero and unchanged for 300 ms, so the
// deadline must be longer than that. A count that reaches 65536 at 100 ms and stays there gives
// true at about 400 ms. Nothing may drain the output meanwhile.
bool Program::waitForOutputBlocked(std::chrono::milliseconds deadline) const {
  constexpr std::chrono::milliseconds kSteady{300};
  const auto until = Clock::now() + deadline;
  // No real count equals -1, so the first round always starts the timer.
  int seen = -1;
  auto since = Clock::now();
  for (;;) {
    int held = 0;
    if (::ioctl(outputEnd, FIONREAD, &held) != 0) return false;
    const auto now = Clock::now();
    if (held != seen) {
      seen = held;
      since = now;
    } else if (held > 0 && now - since >= kSteady) {
      return true;
    }
    if (now >= until) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

bool Program::waitForOut(const std::string& text, std::chrono::milliseconds deadline) const {
  const auto until = Clock::now() + deadline;
  while (out().find(text) == std::string::npos) {
    if (Clock::now() >= until) return false;
    if (outPath.empty()) {
      // Waiting inside poll wakes as soon as output arrives, whereas a file has to be checked
      // again after a sleep.
      drainOutput(kPollStep);
    } else {
      std::this_thread::sleep_for(kPollStep);
    }
  }
  return true;
}

bool Program::waitForErr(const std::string& text, std::chrono::milliseconds deadline) const {
  const auto until = Clock::now() + deadline;
  while (err().find(text) == std::string::npos) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

void Program::signal(int signalNumber) const { ::kill(pid, signalNumber); }

// After a timeout the program keeps running and wait may be called again; after an ending the
// stored value is returned. The output pipe is not drained here, only the error pipe.
std::optional<Ending> Program::wait(std::chrono::milliseconds deadline) {
  if (errorEnd < 0) {
    if (!ending) ending = reap(pid, deadline);
    return ending;
  }
  // The program may be blocked on a full error pipe: read it while waiting.
  const auto until = Clock::now() + deadline;
  while (!ending) {
    drainError();
    ending = reap(pid, std::chrono::milliseconds(0));
    if (ending || Clock::now() >= until) break;
    std::this_thread::sleep_for(kPollStep);
  }
  // Picks up what the program wrote between the last drain and its end.
  drainError();
  return ending;
}

// On a timeout the ending is empty, out and err hold what was written so far, and the destructor
// kills the program on return.
Finished runProgram(const std::vector<std::string>& arguments, std::chrono::milliseconds deadline) {
  Program program(arguments);
  Finished finished;
  finished.ending = program.wait(deadline);
  finished.out = program.out();
  finished.err = program.err();
  return finished;
}

TerminalProgram::TerminalProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv = argumentVector(arguments);
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 120;
  pid = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  // execv returns only on failure. _exit then skips the exit handlers and buffered output copied
  // from the test process, and the failed start shows up as exit code 127 rather than as an
  // exception.
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
}

TerminalProgram::~TerminalProgram() {
  if (!ending) killAndReap(pid);
  ::close(terminal);
}

void TerminalProgram::type(const std::string& keys) const {
  [[maybe_unused]] const ssize_t written = ::write(terminal, keys.data(), keys.size());
}

// Takes at most one chunk per call, so callers loop. A timeout, an end of file or a read error
// leaves screen unchanged.
void TerminalProgram::readAvailable(std::chrono::milliseconds timeout) {
  pollfd source{terminal, POLLIN, 0};
  if (::poll(&source, 1, static_cast<int>(timeout.count())) <= 0) return;
  char chunk[4096];
  const ssize_t length = ::read(terminal, chunk, sizeof chunk);
  if (length > 0) screen.append(chunk, static_cast<std::size_t>(length));
}

// An offset equal to the screen's earlier size limits the search to newer output. Searching the
// accumulated screen also finds text that arrived split over two reads.
bool TerminalProgram::waitFor(const std::string& text, std::chrono::milliseconds deadline,
                              std::size_t offset) {
  const auto until = Clock::now() + deadline;
  while (screen.find(text, offset) == std::string::npos) {
    if (Clock::now() >= until) return false;
    readAvailable(kPollStep);
  }
  return true;
}

void TerminalProgram::readFor(std::chrono::milliseconds duration) {
  const auto until = Clock::now() + duration;
  while (Clock::now() < until) readAvailable(kPollStep);
}

bool TerminalProgram::echoes() const {
  termios mode{};
  if (::tcgetattr(terminal, &mode) != 0) throw std::runtime_error("tcgetattr failed");
  // Both flags are required: a terminal with ECHO on but ICANON off gives false.
  return (mode.c_lflag & ECHO) != 0 && (mode.c_lflag & ICANON) != 0;
}

std::optional<Ending> TerminalProgram::wait(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (!ending) {
    // Reading in every round keeps the program from blocking on a full terminal before it can end.
    readAvailable(kPollStep);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ending = endingOf(status);
      // What the program wrote last is still in the terminal.
      std::size_t before = 0;
      do {
        before = screen.size();
        readAvailable(std::chrono::milliseconds(0));
      } while (screen.size() != before);
      break;
    }
    if (Clock::now() >= until) break;
  }
  return ending;
}

Fifo::Fifo() {
  // mkstemp supplies an unused name, but mkfifo fails on an existing path, so the plain file is
  // removed first.
  fifoPath = temporaryFile("fifo");
  ::unlink(fifoPath.c_str());
  if (::mkfifo(fifoPath.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // O_NONBLOCK lets the open succeed before any writer exists. With this reader in place, a
  // program opening the FIFO for writing does not block either.
  reader = ::open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) throw std::runtime_error("cannot open the FIFO");
}

Fifo::~Fifo() {
  ::close(reader);
  ::unlink(fifoPath.c_str());
}

std::size_t Fifo::held() const {
  int bytes = 0;
  return ::ioctl(reader, FIONREAD, &bytes) == 0 ? static_cast<std::size_t>(bytes) : 0;
}

std::string Fifo::readToEnd(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  std::string text;
  char chunk[65536];
  // The test's reader counts as no writer: the end comes once the program's write end closes.
  for (;;) {
    const ssize_t length = ::read(reader, chunk, sizeof chunk);
    if (length > 0) {
      text.append(chunk, static_cast<std::size_t>(length));
      continue;
    }
    // A length of 0 means no writer has the FIFO open, which is also true before the program opens
    // it, so call this after that point. EAGAIN means a writer exists but has sent nothing yet. At
    // the deadline the text read so far is returned.
    if (length == 0 || (errno != EAGAIN && errno != EINTR) || Clock::now() >= until) break;
    pollfd source{reader, POLLIN, 0};
    ::poll(&source, 1, static_cast<int>(kPollStep.count()));
  }
  return text;
}

std::size_t countOf(const std::string& within, const std::string& text) {
  std::size_t count = 0;
  // Advancing by one character counts overlapping matches: "aa" occurs three times in "aaaa".
  for (auto at = within.find(text); at != std::string::npos; at = within.find(text, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace velquor::testing
