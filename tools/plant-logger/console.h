// Console: what plant-logger hears from its user while a run goes on: SIGINT and SIGTERM, and,
// when standard input is a terminal, the keys p, r and q.
//
// The signal handlers only write the signal's number into a pipe (all a handler may safely do,
// whichever thread the signal lands on); the main thread polls that pipe and the terminal. While
// the console lives, the terminal reads keys one at a time without echo; the destructor puts the
// terminal and the previous signal handlers back. One Console per process, on the main thread.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_CONSOLE_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_CONSOLE_H_

#include <termios.h>

#include <chrono>
#include <csignal>
#include <vector>

namespace velquor::logger {

enum class ConsoleEvent { interrupted, pauseKey, resumeKey, quitKey };

class Console {
 public:
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Standard input is a terminal, and its keys are read.
  bool readsKeys() const { return keys; }

  // Waits up to timeout for a signal or a key and returns what came, in order; empty when
  // nothing did.
  std::vector<ConsoleEvent> poll(std::chrono::milliseconds timeout);

 private:
  bool keys = false;
  termios savedTerminal{};
  struct sigaction savedInterrupt {};
  struct sigaction savedTerminate {};
  struct sigaction savedPipe {};
};

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_CONSOLE_H_
