#include "output/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace velquor::logger {
namespace {

extern "C" void onTestSignal(int /*signal*/) {}

struct sigaction actionOf(int signalNumber) {
  struct sigaction action {};
  ::sigaction(signalNumber, nullptr, &action);
  return action;
}

void setAction(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signalNumber, &action, nullptr);
}

// Each stop signal, as the process got it: ignored (a job started with &, or under nohup) stays
// ignored while the handlers are in, and at its default action gets the handler; either way the
// action before comes back afterwards.
TEST(StopSignalsTest, KeepsAnIgnoredSignalIgnoredAndPutsEveryActionBack) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    for (const bool ignored : {true, false}) {
      SCOPED_TRACE(std::to_string(signalNumber) + (ignored ? " ignored" : " default"));
      const struct sigaction before = actionOf(signalNumber);
      setAction(signalNumber, ignored ? SIG_IGN : SIG_DFL);
      {
        const StopSignals handlers(&onTestSignal, SA_RESTART);
        EXPECT_EQ(handlers.handles(signalNumber), !ignored);
        const struct sigaction during = actionOf(signalNumber);
        if (ignored) {
          EXPECT_EQ(during.sa_handler, SIG_IGN);
        } else {
          EXPECT_EQ(during.sa_handler, &onTestSignal);
          EXPECT_NE(during.sa_flags & SA_RESTART, 0);
        }
      }
      EXPECT_EQ(actionOf(signalNumber).sa_handler, ignored ? SIG_IGN : SIG_DFL);
      ::sigaction(signalNumber, &before, nullptr);
    }
  }
}

}  // namespace
}  // namespace velquor::logger
