#include "output/whole_write.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace velquor::logger {

namespace {

// How long a write in progress may hold up the end once endAtOnce has come.
constexpr unsigned kGraceSeconds = 1;

// The writes in progress, or kEnding once the process is ending, after which none starts.
constexpr int kEnding = -1;
std::atomic<int> writesInProgress{0};
// Set once by endAtOnce, the notice first: the status is the mark that the end has come.
std::atomic<const char*> endingNotice{nullptr};
std::atomic<int> endingStatus{0};
std::atomic<const termios*> terminalMode{nullptr};

// The handlers read these; atomics that take no lock are safe there.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<const termios*>::is_always_lock_free);

// Async-signal-safe, as every call here is.
[[noreturn]] void endNow() {
  if (const termios* mode = terminalMode.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, mode);
  if (const char* notice = endingNotice.load()) {
    std::size_t length = 0;
    while (notice[length] != '\0') ++length;
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, notice, length);
  }
  ::_exit(endingStatus.load());
}

// True for the one caller that finds no write in progress; no write starts after that.
bool claimTheEnd() {
  int none = 0;
  return writesInProgress.compare_exchange_strong(none, kEnding);
}

extern "C" void onGraceOver(int /*signalNumber*/) { endNow(); }

}  // namespace

WholeWrite::WholeWrite() {
  int writes = writesInProgress.load();
  for (;;) {
    // The thread that claimed the end is about to end the process.
    if (writes == kEnding) {
      for (;;) ::pause();
    }
    if (writesInProgress.compare_exchange_weak(writes, writes + 1)) return;
  }
}

WholeWrite::~WholeWrite() {
  if (writesInProgress.fetch_sub(1) == 1 && endingStatus.load() != 0 && claimTheEnd()) endNow();
}

void restoreTerminalOnEnd(const termios* terminal) { terminalMode.store(terminal); }

void endAtOnce(int status, const char* notice) {
  // A later call changes nothing: the first status stands, and its grace runs.
  if (endingStatus.load() != 0) return;
  endingNotice.store(notice);
  int none = 0;
  if (!endingStatus.compare_exchange_strong(none, status)) return;
  if (claimTheEnd()) endNow();
  // The last write in progress ends the process as it finishes; should its reader hold it up,
  // the alarm ends it after the grace.
  struct sigaction grace {};
  grace.sa_handler = &onGraceOver;
  sigemptyset(&grace.sa_mask);
  ::sigaction(SIGALRM, &grace, nullptr);
  ::alarm(kGraceSeconds);
}

}  // namespace velquor::logger
