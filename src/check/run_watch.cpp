/*
 * Watches one run of the worker for broken obligations and measures how long packets wait for
 * their acknowledgement. The worker reports its steps through stateRead, placing, placed, woken
 * and settingPromise, while a second thread looks at the block at intervals for what a blocked
 * worker cannot report itself. The two share atomics for the packet waiting, its time and the
 * stop; mutex guards the findings, watchMutex the stopping flag and joinMutex the join. At the end
 * the watch is stopped, the end time noted, and a snapshot turned into the summary.
 */
#include "check/run_watch.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

namespace velquor {

namespace {

std::string afterPacket(std::uint64_t packet) {
  return packet == 0 ? "before the first packet" : "after packet " + std::to_string(packet);
}

// Only codes 0x21 to 0x7e are shown as themselves; a space reads as code 32. The cast keeps a
// negative char from giving a negative code: -1 reads as 255.
std::string characterOf(char state) {
  const auto code = static_cast<unsigned char>(state);
  if (code > 0x20 && code < 0x7f) return std::string("'") + state + "'";
  return "the character of code " + std::to_string(code);
}

// %g drops trailing zeros, so 1500 ms reads 1.5 and two seconds read 2; the caller adds the unit.
std::string seconds(std::chrono::nanoseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::chrono::duration<double>(time).count());
  return text;
}

std::string milliseconds(std::chrono::nanoseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms",
                std::chrono::duration<double, std::milli>(time).count());
  return text;
}

}  // namespace

RunWatch::RunWatch(const ControlData* block, std::chrono::nanoseconds acknowledgementTimeout,
                   ObligationSet ignored)
    : block(block), acknowledgementTimeout(acknowledgementTimeout), ignored(ignored) {}

// The watch thread uses this object, and destroying a std::thread that is still joinable ends the
// process, so it is joined first.
RunWatch::~RunWatch() { stopWatching(); }

// No lock guards the listener, so it has to be set before other threads use the run, as
// RunRegistry::add does before it lists the run.
void RunWatch::setFirstBreachListener(std::function<void(Obligation)> listener) {
  firstBreachListener = std::move(listener);
}

void RunWatch::firstBreachFound(Obligation obligation) noexcept {
  if (!firstBreachListener) return;
  try {
    firstBreachListener(obligation);
  } catch (...) {
    // The line is out; the report follows at the next occasion.
  }
}

// Times are plain integers so that they fit in atomics, where 0 stands for "no time noted". The
// steady clock keeps differences right when the system's time is changed.
std::int64_t RunWatch::nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An ignored breach still gets its line, only marked as ignored.
std::string RunWatch::lineOf(Obligation obligation, const std::string& message) const {
  return std::string("VelquorPlantCheck: ") + idOf(obligation) + ": " + message +
         (contains(ignored, obligation) ? " (ignored: VELQUOR_CHECK_IGNORE names it; see "
                                        : " (see ") +
         manualSectionOf(obligation) + ")";
}

void RunWatch::writeErrorLine(const std::string& line) noexcept {
  // Standard error through stdio, not std::cerr: at the process's end the logger's stream
  // objects may be gone. The lock keeps the line whole beside other threads' output.
  ::flockfile(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  ::funlockfile(stderr);
}

void RunWatch::startWatching() noexcept {
  try {
    watcher = std::thread([this] { watch(); });
  } catch (const std::exception& failure) {
    try {
      writeErrorLine(std::string("VelquorPlantCheck: no thread to watch this run (") +
                     failure.what() +
                     "): a packet not acknowledged goes unreported, and the summary has no time "
                     "from the stop");
    } catch (...) {
    }
  }
}

void RunWatch::stopWatching() noexcept {
  // The worker at the end of its loop and the detach clean-up may both come here.
  const std::lock_guard<std::mutex> joining(joinMutex);
  // A second caller waits for joinMutex until the first has joined, then finds nothing joinable
  // and returns.
  if (!watcher.joinable()) return;
  {
    // Set under watchMutex, so the change cannot fall between the watch thread's test of the flag
    // and its going to sleep, where the notification would be lost.
    const std::lock_guard<std::mutex> guard(watchMutex);
    stopping = true;
  }
  watchWake.notify_one();  // the watch thread, between two looks
  try {
    // This also waits for a look already under way, so afterwards the watch thread no longer reads
    // the block.
    watcher.join();
  } catch (const std::system_error&) {
    // Joined elsewhere or not joinable after all: nothing is left to wait for.
  }
}

void RunWatch::watch() noexcept {
  std::unique_lock<std::mutex> lock(watchMutex);
  for (;;) {
    // Woken by stopWatching(), or at the next look.
    if (watchWake.wait_for(lock, kWatchInterval, [this] { return stopping; })) return;
    // The lock is released during the look, so that stopWatching can set its flag without waiting
    // for messages or reports to be written.
    lock.unlock();
    try {
      look();
    } catch (...) {
      // No memory for a message: this look is lost, the next one comes.
    }
    lock.lock();
  }
}

void RunWatch::look() {
  // The state is the logger's, written without any lock; a load is all we do with it.
  const char state = block->state.load();
  const std::int64_t now = nowNs();
  // Noted here as well as in stateRead, because a worker waiting for an acknowledgement may not
  // read the state for a long time.
  if (state == 's') noteStop(now);
  // The packet before and after the time: if they differ, the worker moved on meanwhile.
  const std::uint64_t packet = waitingPacket.load();
  const std::int64_t since = waitingSince.load();
  // A since of 0 means that no packet waits. placed stores the number before the time, so if
  // packet 6 replaced 5 between these loads, the second load gives 6 and the look is dropped. The
  // last test reports a packet once, however many looks it waits through.
  if (since == 0 || waitingPacket.load() != packet || packet == unacknowledgedReported) return;
  // With a timeout of 5 s, a packet placed at 10 s passes here from 15 s on, at the first look
  // after that. A packet placed after now was taken gives a negative wait and returns too.
  if (std::chrono::nanoseconds(now - since) < acknowledgementTimeout) return;
  unacknowledgedReported = packet;
  breach(Obligation::packetNotAcknowledged, packet, [&] {
    std::string message = "packet " + std::to_string(packet) + " was not acknowledged within " +
                          seconds(acknowledgementTimeout) + " s";
    if (state == 's') {
      return message +
             " of its placing, after the stop, and the worker waits for it still, as it does when "
             "the host stopped acknowledging at the stop or destroyed the block while the worker "
             "waits (the destructor of a std::condition_variable with a waiter blocks for good); "
             "a host keeps acknowledging packets after 's', and keeps the block, until the "
             "promise holds its value";
    }
    return message +
           " of its placing, and the worker waits for it still, as it does when the consumer is "
           "busy or blocked (in its own work, or holding the mutex), when the block was destroyed "
           "while the worker waits (the destructor of a std::condition_variable with a waiter "
           "blocks for good), or when a second thread waiting on the block's condition variable "
           "took the notification; take each packet, empty the vector and notify the condition "
           "variable, from one consumer per block, and keep the block until the promise holds "
           "its value";
  });
}

void RunWatch::noteStop(std::int64_t at) noexcept {
  std::int64_t none = 0;
  // The exchange succeeds only while the time is still 0, so the earliest call wins, whichever
  // thread makes it.
  stopSeenAt.compare_exchange_strong(none, at);
}

void RunWatch::stateRead(char state) noexcept {
  if (state == 'r' || state == 'b' || state == 's') {
    if (state == 's' && stopSeenAt.load(std::memory_order_relaxed) == 0) noteStop(nowNs());
    // A known state ends a row of unknown ones, so the same character counts again later: reading
    // x, x, r, x makes two breaches, at the first and the last x.
    if (lastUnknown.load(std::memory_order_relaxed) != 0) lastUnknown.store(0);
    return;
  }
  if (lastUnknown.exchange(state) == state) return;
  try {
    const std::uint64_t packet = placedCount.load();
    breach(Obligation::stateUnknown, packet, [&] {
      return "the state read " + characterOf(state) + " " + afterPacket(packet) +
             ", which the worker takes for 'r' and which does not end a pause; store only 'r', "
             "'b' or 's'";
    });
  } catch (...) {
  }
}

void RunWatch::placing(const ControlData& control) noexcept {
  // Runs before the new packet goes in, so whatever is in the vector now was left or put there by
  // the host. control.buffer must not be null.
  const std::vector<unsigned char>& buffer = *control.buffer;
  if (buffer.empty()) return;
  try {
    const std::uint64_t last = placedCount.load(std::memory_order_relaxed);
    const std::size_t found = buffer.size();
    breach(Obligation::packetNotEmptied, last, [&] {
      const std::string next = "packet " + std::to_string(last + 1);
      std::string message;
      // leftSize and leftWasPacket come from the last woken. Only sizes are compared: if 40 bytes
      // were left at the wake-up and 40 are here now, they are taken for the same bytes. Another
      // size, or no packet before, gives the general message below.
      if (last != 0 && leftSize == found && leftWasPacket) {
        message = "the worker was woken after packet " + std::to_string(last) +
                  " with that packet still in the vector (" + std::to_string(found) +
                  " bytes), and " + next + " replaced it";
      } else if (last != 0 && leftSize == found) {
        message = "the worker was woken after packet " + std::to_string(last) + " with " +
                  std::to_string(found) + " other bytes in the vector, and " + next +
                  " replaced them";
      } else {
        message = next + " replaced " + std::to_string(found) + " bytes found in the vector";
      }
      return message +
             "; empty the vector before notifying, and notify the condition variable only to "
             "acknowledge a packet";
    });
  } catch (...) {
  }
}

void RunWatch::placed() noexcept {
  placedAt = nowNs();
  const std::uint64_t packet = placedCount.load(std::memory_order_relaxed) + 1;
  placedCount.store(packet);
  // The number goes out before the time, the order that look's double reading relies on.
  waitingPacket.store(packet);
  waitingSince.store(placedAt);
}

void RunWatch::woken(const ControlData& control, PacketBytes packet) noexcept {
  // Taken first, so that waiting for the mutex does not count as acknowledgement time.
  const std::int64_t now = nowNs();
  // Ends the wait in look's eyes; placed sets the next time.
  waitingSince.store(0);
  {
    const std::lock_guard<std::mutex> guard(mutex);
    findings.acknowledgements.add(std::chrono::nanoseconds(now - placedAt));
  }
  const std::vector<unsigned char>& buffer = *control.buffer;
  // Kept for the next placing, which can then say whether the host woke the worker without
  // emptying the vector. These fields need no lock, as only the worker's calls use them.
  leftSize = buffer.size();
  leftWasPacket =
      leftSize != 0 && std::equal(buffer.begin(), buffer.end(), packet.begin(), packet.end());
}

// Must come before the summary, which takes the end time from here; CheckWatcher calls it just
// before endRun.
void RunWatch::settingPromise() noexcept { endedAt.store(nowNs()); }

Findings RunWatch::snapshot() const {
  const std::lock_guard<std::mutex> guard(mutex);
  Findings copy = findings;
  // The packet count lives in an atomic, so that placed needs no lock, and is filled in only in
  // the copy.
  copy.packets = placedCount.load();
  return copy;
}

// The findings are passed in rather than read here, so that the caller can use one snapshot for
// both summary and report.
std::string RunWatch::summary(const Findings& found, bool ended) const {
  std::string text = "VelquorPlantCheck: " + std::to_string(found.packets) +
                     (found.packets == 1 ? " packet; " : " packets; ");
  // The ids broken and their counts, then those ignored after "; ignored ".
  std::string broken;
  std::string ignoredOnes;
  for (std::size_t i = 0; i < kObligationCount; ++i) {
    const Breach& breach = found.breaches[i];
    if (breach.count == 0) continue;
    std::string& list = ignored.test(i) ? ignoredOnes : broken;
    list += (list.empty() ? "" : ", ") + std::string(idOf(static_cast<Obligation>(i))) + " " +
            std::to_string(breach.count);
  }
  // Breaches that are all ignored still give "no obligation broken", followed by the ignored ids
  // and their counts.
  text += broken.empty() ? "no obligation broken" : broken;
  if (!ignoredOnes.empty()) text += "; ignored " + ignoredOnes;
  text += "\nVelquorPlantCheck: acknowledgement ";
  const AckTimes& times = found.acknowledgements;
  if (times.getCount() == 0) {
    text += "of no packet";
  } else {
    text += "p50 " + milliseconds(times.percentile(0.5)) + ", p99 " +
            milliseconds(times.percentile(0.99)) + ", max " + milliseconds(times.getLongest());
  }
  const std::int64_t stop = stopSeenAt.load();
  const std::int64_t end = endedAt.load();
  if (!ended) {
    text += "; the worker had not ended";
  } else if (stop == 0) {
    text += "; no stop seen before the end";
  } else {
    // Counts from when the stop was first seen, not from when the host stored it: seen at 2.000 s
    // and ended at 2.0035 s gives 3.500 ms. A negative difference shows as 0.
    text += "; stop to end " +
            milliseconds(std::chrono::nanoseconds(std::max<std::int64_t>(0, end - stop)));
  }
  return text;
}

}  // namespace velquor
