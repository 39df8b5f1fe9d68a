/*
 * Swaps a stop handler in for the lifetime of an object: the constructor saves each signal's
 * action, and the destructor puts back only those it replaced, as recorded in installed.
 */
#include "output/stop_signals.h"

namespace velquor::logger {

StopSignals::StopSignals(Handler handler, int flags) {
  for (int i = 0; i < 3; ++i) {
    ::sigaction(kSignals[i], nullptr, &saved[i]);
    // Skipping leaves installed[i] false, so handles and the destructor pass over it.
    if (saved[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 3; ++i) {
    if (installed[i]) ::sigaction(kSignals[i], &saved[i], nullptr);
  }
}

bool StopSignals::handles(int signalNumber) const {
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] == signalNumber) return installed[i];
  }
  return false;
}

}  // namespace velquor::logger
