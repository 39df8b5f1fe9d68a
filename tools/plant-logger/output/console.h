// Console: what plant-logger hears from its user while a run goes on: SIGINT, SIGTERM and
// SIGHUP, and the keys p, r and q on standard input.
//
// A terminal on standard input is read a key at a time without echo. Any other standard input
// (a pipe, a file) is read a line at a time, so that a script can drive a run: a line holding
// p, r or q (either case, blanks around it allowed) is that key, and any other line is ignored.
// The end of such an input changes nothing but that no more keys come.
//
// The first of these signals asks for a stop: its handler only writes the signal's number into
// a pipe (all a handler may safely do, whichever thread the signal lands on), and the main thread
// polls that pipe and standard input. Any later one, during the stop, ends the process at once
// between two records (whole_write.h), with the status 128 and its number. The destructor puts
// the terminal and the previous signal handlers back. One Console per process, on the main
// thread.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_CONSOLE_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_CONSOLE_H_

#include <termios.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "output/stop_signals.h"

namespace velquor::logger {

enum class ConsoleEvent { interrupted, terminated, hungUp, pauseKey, resumeKey, quitKey };

// A stop the user asked for, as every mode that runs packets answers it.
struct StopRequest {
  int signal = 0;  // SIGINT, SIGTERM or SIGHUP; 0 for the key q
  // The notice on standard error: "plant-logger: interrupted; stopping".
  const char* notice = nullptr;
};

// The stop that event asks for; nothing for the keys p and r, which each mode answers in words
// of its own.
std::optional<StopRequest> stopRequestOf(ConsoleEvent event);

class Console {
 public:
  // keys false: standard input carries data (a capture), so no key is read from it and only
  // the signals count.
  explicit Console(bool keys = true);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Standard input is a terminal, and its keys are read one at a time.
  bool readsTerminal() const { return terminal; }

  // Waits up to timeout for a signal or a key and returns what came, in order; empty when
  // nothing did.
  std::vector<ConsoleEvent> poll(std::chrono::milliseconds timeout);

 private:
  void readTerminal(std::vector<ConsoleEvent>& events);
  void readLines(std::vector<ConsoleEvent>& events);
  void stopReading();

  bool input = true;      // standard input may still bring keys
  bool terminal = false;  // ... from a terminal, in the mode set below
  std::string pending;    // the start of a line not yet ended
  termios savedTerminal{};
  std::optional<StopSignals> handlers;  // reset before the pipe they write to is closed
};

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_CONSOLE_H_
