#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace velquor::logger {

namespace {

// The pipe's ends; written by the signal handler, read by the main thread.
int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int signalNumber) {
  const int savedErrno = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  // A full pipe already holds a wake-up; losing this byte loses nothing.
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
  errno = savedErrno;
}

void install(int signalNumber, struct sigaction& saved) {
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signalNumber, &action, &saved);
}

}  // namespace

Console::Console() {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot create the signal pipe");
  }
  install(SIGINT, savedInterrupt);
  install(SIGTERM, savedTerminate);
  // A reader that goes away (plant-logger | head) must not kill the process under a running
  // worker; the write fails instead and the run stops.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &savedPipe);

  if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
    termios raw = savedTerminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    keys = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
}

Console::~Console() {
  if (keys) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  ::sigaction(SIGINT, &savedInterrupt, nullptr);
  ::sigaction(SIGTERM, &savedTerminate, nullptr);
  ::sigaction(SIGPIPE, &savedPipe, nullptr);
  ::close(signalPipe[0]);
  ::close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

std::vector<ConsoleEvent> Console::poll(std::chrono::milliseconds timeout) {
  std::vector<ConsoleEvent> events;
  pollfd sources[2] = {{signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  const nfds_t count = keys ? 2 : 1;
  if (::poll(sources, count, static_cast<int>(timeout.count())) <= 0) return events;

  if ((sources[0].revents & POLLIN) != 0) {
    unsigned char signals[16];
    while (::read(signalPipe[0], signals, sizeof signals) > 0) {
      events.push_back(ConsoleEvent::interrupted);
    }
  }
  if (keys && (sources[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    char typed[16];
    const ssize_t length = ::read(STDIN_FILENO, typed, sizeof typed);
    if (length <= 0) {
      // The terminal went away; from here on only signals and the run's own end count.
      keys = false;
      ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    }
    for (ssize_t i = 0; i < length; ++i) {
      switch (typed[i]) {
        case 'p':
        case 'P':
          events.push_back(ConsoleEvent::pauseKey);
          break;
        case 'r':
        case 'R':
          events.push_back(ConsoleEvent::resumeKey);
          break;
        case 'q':
        case 'Q':
          events.push_back(ConsoleEvent::quitKey);
          break;
        default:
          break;
      }
    }
  }
  return events;
}

}  // namespace velquor::logger
