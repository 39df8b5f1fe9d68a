// StopSignals: how every mode of plant-logger hears SIGINT, SIGTERM and SIGHUP, the signals that
// ask it to stop, with one rule: a signal the process was started with ignored stays ignored. A
// shell starts a job of its own in the background (&) with SIGINT ignored, so that Ctrl-C at the
// terminal leaves it running, and nohup starts its command with SIGHUP ignored; the job keeps what
// it was asked for, whichever mode it runs. The other signals still stop it.
//
// One StopSignals at a time, on the main thread; the handler runs on whichever thread a signal
// lands on, so it may only do what a handler may safely do (store to an atomic, write to a pipe).
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_STOP_SIGNALS_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_STOP_SIGNALS_H_

#include <csignal>

namespace velquor::logger {

class StopSignals {
 public:
  using Handler = void (*)(int);

  // Installs handler, with sigaction's flags (SA_RESTART or none), for each of the three signals
  // that is not ignored now.
  StopSignals(Handler handler, int flags);
  // Puts back the actions there were before.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Whether handler was installed for signalNumber (false for one kept ignored).
  bool handles(int signalNumber) const;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction saved[3]{};
  bool installed[3] = {};
};

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_STOP_SIGNALS_H_
