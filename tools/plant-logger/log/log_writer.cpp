#include "log/log_writer.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <utility>

namespace velquor::logger {

namespace {

// How often finish interrupts a write it gives up on, until the thread has left: a signal that
// lands just before the thread enters write(2) interrupts nothing, the next one does.
constexpr std::chrono::milliseconds kInterruptInterval{5};

// The signal that interrupts the thread's write; its handler does nothing, and without
// SA_RESTART a write(2) waiting on a pipe returns early, to find its file given up.
int interruptSignal() { return SIGRTMIN; }

extern "C" void onInterrupt(int /*signal*/) {}

void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = &onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(interruptSignal(), &action, nullptr);
}

}  // namespace

LogWriter::LogWriter(std::size_t maxPackets, std::size_t maxBytes)
    : maxPackets(maxPackets), maxBytes(maxBytes) {}

LogWriter::~LogWriter() {
  if (!finished) finish();
}

void LogWriter::start(std::vector<PacketLog*> plantLogs) {
  logs = std::move(plantLogs);
  installInterruptHandler();
  thread = std::thread([this] { write(); });
}

bool LogWriter::fits(std::size_t bytes) const {
  return queue.empty() || (queue.size() < maxPackets && queuedBytes + bytes <= maxBytes);
}

LogWriter::Push LogWriter::push(const ReceivedPacket& packet, std::chrono::milliseconds patience) {
  // Copied before the lock is taken: a packet may be large.
  Queued copy{packet.plant, packet.sequence, packet.receivedAt,
              std::vector<unsigned char>(packet.bytes.begin(), packet.bytes.end())};
  const Clock::time_point patienceEnd = Clock::now() + patience;
  std::unique_lock<std::mutex> lock(mutex);
  // Whether the stop's time for room has passed; a stop may bring it nearer during the wait,
  // and wakes the waiters when it does.
  const auto stopDue = [&] { return stopping && Clock::now() >= stopDeadline; };
  for (;;) {
    if (fits(copy.bytes.size()) || ending || logFailed.load() || stopDue()) break;
    const Clock::time_point until = stopping ? std::min(patienceEnd, stopDeadline) : patienceEnd;
    if (Clock::now() >= until) break;
    room.wait_until(lock, until);
  }
  // After a failure nothing is logged, and the failure's line has said why.
  if (logFailed.load()) return Push::dropped;
  if (ending || (!fits(copy.bytes.size()) && stopDue())) {
    ++notLogged;
    return Push::dropped;
  }
  if (!fits(copy.bytes.size())) return Push::full;
  queuedBytes += copy.bytes.size();
  queue.push_back(std::move(copy));
  work.notify_one();
  return Push::queued;
}

void LogWriter::stopWaiting(Clock::time_point until) {
  const std::lock_guard<std::mutex> lock(mutex);
  stopDeadline = stopping ? std::min(stopDeadline, until) : until;
  stopping = true;
  room.notify_all();
}

void LogWriter::stopWaiting() { stopWaiting(Clock::now()); }

PacketLog* LogWriter::logOf(std::int32_t plant) const {
  for (PacketLog* log : logs) {
    if (log->getPlant() == plant) return log;
  }
  return nullptr;
}

void LogWriter::write() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    work.wait(lock, [this] { return ending || !queue.empty(); });
    if (ending) break;
    Queued packet = std::move(queue.front());
    queue.pop_front();
    queuedBytes -= packet.bytes.size();
    room.notify_one();
    busy = true;
    lock.unlock();
    bool logged = true;
    if (!logFailed.load()) {
      PacketLog* log = logOf(packet.plant);
      logged = log == nullptr ||
               log->log({packet.plant, packet.sequence, packet.receivedAt, packet.bytes});
    }
    lock.lock();
    busy = false;
    if (!logged && ending) {
      ++notLogged;  // given up on
    } else if (!logged) {
      logFailed.store(true);
      room.notify_all();
    }
    if (queue.empty() || logFailed.load()) idle.notify_all();
  }
  left = true;
  idle.notify_all();
}

bool LogWriter::waitUntilWritten(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex);
  return idle.wait_for(lock, timeout, [this] {
    return !busy && (queue.empty() || (thread.joinable() && logFailed.load()));
  });
}

std::uint64_t LogWriter::finish() {
  finished = true;
  std::unique_lock<std::mutex> lock(mutex);
  ending = true;
  work.notify_all();
  room.notify_all();
  if (thread.joinable()) {
    bool gaveUp = false;
    while (!left) {
      if (busy && !gaveUp) {
        for (PacketLog* log : logs) log->giveUp();
        gaveUp = true;
      }
      // The thread exists until it is joined below, so it may be signalled until then.
      if (busy) ::pthread_kill(thread.native_handle(), interruptSignal());
      idle.wait_for(lock, kInterruptInterval);
    }
    lock.unlock();
    thread.join();
    lock.lock();
  }
  // After a failure what was queued is dropped as well, and the failure's line has said why.
  if (!logFailed.load()) notLogged += queue.size();
  queue.clear();
  queuedBytes = 0;
  return notLogged;
}

std::string notWrittenLine(std::uint64_t count, const std::string& file, const std::string& when) {
  return "plant-logger: " + std::to_string(count) + (count == 1 ? " record" : " records") +
         " not written: " + file + " took no more" + when;
}

}  // namespace velquor::logger
