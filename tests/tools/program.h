// Running plant-logger as a user does, for the end-to-end tests: Program with standard output and
// standard error in files and no terminal, TerminalProgram under a pseudo-terminal that the test
// types into. Every wait has a deadline; a program still running when its object goes away is
// killed.
#ifndef VELQUOR_TESTS_TOOLS_PROGRAM_H_
#define VELQUOR_TESTS_TOOLS_PROGRAM_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velquor::testing {

// The whole of the file at path, byte for byte; empty when it cannot be read.
std::string contentsOf(const std::string& path);

// How a program ended: its exit code, or the signal that killed it.
struct Ending {
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
};

// Where a Program's standard input comes from and its standard output goes.
struct Streams {
  bool inputPipe = false;     // a pipe the test writes into (input, closeInput); else /dev/null
  bool outputPipe = false;    // a pipe the test reads (waitForOut, closeOutput); else a file
  bool outputUnread = false;  // with outputPipe: its reader is gone before the program starts
  bool errorPipe = false;     // standard error into a pipe that the test reads only in err and
                              // wait, so that the program blocks once it is full; else a file
};

// The environment entry for a plant-logger that a second stop signal ends at once: it calls
// _exit from whichever thread the signal finds, so threads not joined then are its design, and
// ThreadSanitizer is told not to report them as leaks. The test's own settings of it are kept.
std::string endingAtOnceUnderThreadSanitizer();

class Program {
 public:
  // Starts arguments[0] with the rest as its arguments, with SIGPIPE, SIGINT, SIGTERM and SIGHUP
  // at their default actions whatever the test process does with them. Its environment is the
  // test's, with each NAME=value of environment added or put in place of the test's NAME.
  explicit Program(const std::vector<std::string>& arguments, Streams streams = {},
                   const std::vector<std::string>& environment = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  std::string out() const;  // standard output so far (from a pipe: as far as read)
  std::string err() const;  // standard error so far

  // Writes to the standard input pipe; closeInput ends that input.
  void input(const std::string& text) const;
  void closeInput();
  // Closes the test's end of the standard output pipe: the program's reader goes away.
  void closeOutput();

  // True once text appears in standard output (err: standard error) before deadline.
  bool waitForOut(const std::string& text, std::chrono::milliseconds deadline) const;
  bool waitForErr(const std::string& text, std::chrono::milliseconds deadline) const;

  // True once the standard error pipe holds at least bytes not yet read, before deadline. Near
  // the pipe's capacity (64 KiB) the program's writes to standard error block until err or wait
  // reads them.
  bool waitForErrorHeld(std::size_t bytes, std::chrono::milliseconds deadline) const;
  // True once the standard output pipe, unread by the test, holds bytes and has held the same
  // number for a while (300 ms), before deadline: the pipe is full, and the program's writes to
  // it block. How many bytes fill a pipe depends on how the writes fall into its pages.
  bool waitForOutputBlocked(std::chrono::milliseconds deadline) const;

  void signal(int signalNumber) const;
  // The ending, or nothing when the program still runs after deadline.
  std::optional<Ending> wait(std::chrono::milliseconds deadline);

 private:
  // Reads what the output pipe holds now into piped.
  void drainOutput(std::chrono::milliseconds timeout) const;
  // Reads what the error pipe holds now into pipedError.
  void drainError() const;

  pid_t pid = -1;
  std::optional<Ending> ending;
  std::string outPath;  // empty with an output pipe
  std::string errPath;  // empty with an error pipe
  int inputEnd = -1;    // the test's ends of the pipes, owned
  int outputEnd = -1;
  int errorEnd = -1;
  mutable std::string piped;
  mutable std::string pipedError;
};

// Runs a program to its end, or for at most deadline; the ending is empty when it was killed.
struct Finished {
  std::optional<Ending> ending;
  std::string out;
  std::string err;
};
Finished runProgram(const std::vector<std::string>& arguments, std::chrono::milliseconds deadline);

class TerminalProgram {
 public:
  // Starts the program with a new pseudo-terminal as its standard input, output and error.
  explicit TerminalProgram(const std::vector<std::string>& arguments);
  ~TerminalProgram();
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  void type(const std::string& keys) const;
  // Reads the terminal until text has appeared (from offset on) or deadline has passed.
  bool waitFor(const std::string& text, std::chrono::milliseconds deadline, std::size_t offset = 0);
  // Reads the terminal for a while, so that the program never blocks on a full terminal.
  void readFor(std::chrono::milliseconds duration);
  const std::string& output() const { return screen; }
  // The terminal is in line mode and echoes what is typed, as a shell leaves it; also once the
  // program has ended.
  bool echoes() const;
  std::optional<Ending> wait(std::chrono::milliseconds deadline);

 private:
  void readAvailable(std::chrono::milliseconds timeout);

  pid_t pid = -1;
  int terminal = -1;
  std::optional<Ending> ending;
  std::string screen;
};

// A FIFO in the temporary folder with its read end open (so that a writer's open does not wait)
// and read only when the test says so: until then a writer fills it (64 KiB) and then waits.
class Fifo {
 public:
  Fifo();
  ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::string& path() const { return fifoPath; }
  // Bytes written and not yet read.
  std::size_t held() const;
  // Reads until every writer has closed it or deadline has passed; what was read.
  std::string readToEnd(std::chrono::milliseconds deadline);

 private:
  std::string fifoPath;
  int reader = -1;
};

// Occurrences of text in within.
std::size_t countOf(const std::string& within, const std::string& text);

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_TOOLS_PROGRAM_H_
