#include "output/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include "output/whole_write.h"

namespace velquor::logger {

namespace {

constexpr std::size_t kLongestLine = 4096;

// The pipe's ends; written by the signal handler, read by the main thread.
int signalPipe[2] = {-1, -1};
// The stop signals the handler has had since the Console was made.
std::atomic<int> stopSignals{0};
static_assert(std::atomic<int>::is_always_lock_free);

const char* endNotice(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return "plant-logger: interrupted again; ending at once, without the summary\n";
    case SIGHUP:
      return "plant-logger: hung up again; ending at once, without the summary\n";
    default:
      return "plant-logger: terminated again; ending at once, without the summary\n";
  }
}

extern "C" void onSignal(int signalNumber) {
  const int savedErrno = errno;
  if (stopSignals.fetch_add(1) != 0) endAtOnce(128 + signalNumber, endNotice(signalNumber));
  const auto byte = static_cast<unsigned char>(signalNumber);
  // A full pipe already holds many wake-ups; losing this byte loses at most which of the
  // signals came last.
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
  errno = savedErrno;
}

bool keyOf(char typed, ConsoleEvent& event) {
  switch (typed) {
    case 'p':
    case 'P':
      event = ConsoleEvent::pauseKey;
      return true;
    case 'r':
    case 'R':
      event = ConsoleEvent::resumeKey;
      return true;
    case 'q':
    case 'Q':
      event = ConsoleEvent::quitKey;
      return true;
    default:
      return false;
  }
}

void addLine(const std::string& line, std::vector<ConsoleEvent>& events) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  const std::size_t last = line.find_last_not_of(" \t\r");
  ConsoleEvent event{};
  if (first != std::string::npos && first == last && keyOf(line[first], event)) {
    events.push_back(event);
  }
}

}  // namespace

std::optional<StopRequest> stopRequestOf(ConsoleEvent event) {
  switch (event) {
    case ConsoleEvent::interrupted:
      return StopRequest{SIGINT, "plant-logger: interrupted; stopping"};
    case ConsoleEvent::terminated:
      return StopRequest{SIGTERM, "plant-logger: terminated; stopping"};
    case ConsoleEvent::hungUp:
      return StopRequest{SIGHUP, "plant-logger: hung up; stopping"};
    case ConsoleEvent::quitKey:
      return StopRequest{0, "plant-logger: stopping"};
    case ConsoleEvent::pauseKey:
    case ConsoleEvent::resumeKey:
      break;
  }
  return std::nullopt;
}

Console::Console(bool keys) : input(keys) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot create the signal pipe");
  }
  stopSignals.store(0);
  // A signal the process was started with ignored stays ignored (stop_signals.h).
  handlers.emplace(&onSignal, SA_RESTART);

  if (keys && ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
    termios raw = savedTerminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminal = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    if (terminal) restoreTerminalOnEnd(&savedTerminal);
    // A terminal that keeps its line mode would hold keys until Enter; only signals count then.
    input = terminal;
  }
}

Console::~Console() {
  restoreTerminalOnEnd(nullptr);
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  handlers.reset();
  ::close(signalPipe[0]);
  ::close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

std::vector<ConsoleEvent> Console::poll(std::chrono::milliseconds timeout) {
  std::vector<ConsoleEvent> events;
  pollfd sources[2] = {{signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  const nfds_t count = input ? 2 : 1;
  if (::poll(sources, count, static_cast<int>(timeout.count())) <= 0) return events;

  if ((sources[0].revents & POLLIN) != 0) {
    unsigned char signals[16];
    ssize_t length = 0;
    while ((length = ::read(signalPipe[0], signals, sizeof signals)) > 0) {
      for (ssize_t i = 0; i < length; ++i) {
        events.push_back(signals[i] == SIGTERM  ? ConsoleEvent::terminated
                         : signals[i] == SIGHUP ? ConsoleEvent::hungUp
                                                : ConsoleEvent::interrupted);
      }
    }
  }
  if (input && (sources[1].revents & POLLNVAL) != 0) {
    stopReading();
  } else if (input && (sources[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    if (terminal) {
      readTerminal(events);
    } else {
      readLines(events);
    }
  }
  return events;
}

void Console::readTerminal(std::vector<ConsoleEvent>& events) {
  char typed[16];
  const ssize_t length = ::read(STDIN_FILENO, typed, sizeof typed);
  if (length <= 0) {
    // The terminal went away; from here on only signals and the run's own end count.
    stopReading();
    return;
  }
  for (ssize_t i = 0; i < length; ++i) {
    ConsoleEvent event{};
    if (keyOf(typed[i], event)) events.push_back(event);
  }
}

void Console::readLines(std::vector<ConsoleEvent>& events) {
  char chunk[512];
  const ssize_t length = ::read(STDIN_FILENO, chunk, sizeof chunk);
  if (length < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (length <= 0) {
    // A last line without its end still counts.
    addLine(pending, events);
    pending.clear();
    stopReading();
    return;
  }
  pending.append(chunk, static_cast<std::size_t>(length));
  std::size_t start = 0;
  for (std::size_t end = pending.find('\n'); end != std::string::npos;
       end = pending.find('\n', start)) {
    addLine(pending.substr(start, end - start), events);
    start = end + 1;
  }
  pending.erase(0, start);
  // No key is this long: a line without end that outgrows it is dropped, not kept in memory.
  if (pending.size() > kLongestLine) pending.clear();
}

void Console::stopReading() {
  restoreTerminalOnEnd(nullptr);
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  terminal = false;
  input = false;
}

}  // namespace velquor::logger
