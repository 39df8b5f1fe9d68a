// LogWriter: a run's packets on their way from the thread that takes them (a session's consumer
// in a live run, the main thread in a replay) to their packet logs, through a bounded queue and a
// thread of its own, so that no thread that takes packets waits on an output: a consumer
// acknowledges each packet once it is queued, and a stop reaches the emulator whatever the
// output does.
//
// A full queue holds push until there is room, as long as the run is not stopping: a slow
// reader then slows the emulator down (it waits for the consumer's acknowledgement) and loses
// nothing. A stop (stopWaiting) bounds every such wait by the time it gives: a packet still
// without room then is dropped, and counted among those not logged. A stop that gives the
// output time (the grace after a key or a signal) so loses no packet an output takes within it;
// one at once (an output gone) ends every wait at once. The queue holds at most
// kQueuedPackets packets and kQueuedBytes of their bytes; a larger packet goes in alone. The
// byte bound keeps a plant of huge packets to one of them queued, beside the one being copied
// and the one being written: the memory of a run is counted in such packets.
//
// The thread hands each packet to its plant's log in the order they were queued, from start()
// on. A log that fails (the output or a capture failed, and the log said so) ends the logging:
// what comes after is dropped without being counted, and failed() says so, for the run to stop.
//
// At the end the owner waits for the queue to be written (waitUntilWritten) for as long as it
// chooses, then ends the thread (finish): at once when all is written; otherwise the write under
// way is given up (PacketLog::giveUp, and a signal to the thread that interrupts a write waiting
// on a pipe) and what is still queued is dropped.
//
// Threads: push, stopWaiting and failed from any thread, several at once; start,
// waitUntilWritten, finish and the destructor from the owner's thread.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_LOG_WRITER_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_LOG_WRITER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/record_writer.h"
#include "log/packet_log.h"

namespace velquor::logger {

class LogWriter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kQueuedPackets = 1024;
  static constexpr std::size_t kQueuedBytes = std::size_t{16} << 20;

  enum class Push {
    queued,   // a copy is in the queue
    full,     // no room came within the patience; the caller may try again
    dropped,  // not queued, and never will be: the run is stopping or the logging failed
  };

  explicit LogWriter(std::size_t maxPackets = kQueuedPackets, std::size_t maxBytes = kQueuedBytes);
  // finish(), unless it was called.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Starts the thread over one log per plant, which outlive the writer. Packets queued before
  // are logged first.
  void start(std::vector<PacketLog*> plantLogs);

  // Queues a copy of packet, waiting up to patience for room; once the run is stopping, no
  // longer than the stop allows (stopWaiting).
  Push push(const ReceivedPacket& packet, std::chrono::milliseconds patience);

  // The run is stopping: from now on a push waits for room until `until` at the latest, then
  // drops its packet; a later call may bring that time nearer, never move it away.
  // Clock::time_point::max() waits as long as the output takes.
  void stopWaiting(Clock::time_point until);
  // stopWaiting(now): no push waits for room from now on.
  void stopWaiting();

  // A log failed; nothing more is logged.
  bool failed() const { return logFailed.load(); }

  // True once everything queued has been logged (or dropped after a failure); waits at most
  // timeout for it. Before start() only an empty queue counts as written.
  bool waitUntilWritten(std::chrono::milliseconds timeout);

  // Ends the thread, giving up on what is not written, and returns the packets that were taken
  // but never logged (dropped by push since the stop, still queued, or given up on).
  std::uint64_t finish();

 private:
  struct Queued {
    std::int32_t plant = 0;
    std::uint64_t sequence = 0;
    std::chrono::system_clock::time_point receivedAt;
    std::vector<unsigned char> bytes;
  };

  // The thread's body.
  void write();
  PacketLog* logOf(std::int32_t plant) const;
  bool fits(std::size_t bytes) const;

  const std::size_t maxPackets;
  const std::size_t maxBytes;
  std::vector<PacketLog*> logs;  // set by start before the thread runs; read by it alone after

  std::mutex mutex;
  std::condition_variable room;  // the queue has room, or the run stops
  std::condition_variable work;  // a packet is queued, or the thread is to end
  std::condition_variable idle;  // the thread has logged what was queued, or has ended
  // Guarded by mutex:
  std::deque<Queued> queue;
  std::size_t queuedBytes = 0;
  bool stopping = false;
  Clock::time_point stopDeadline = Clock::time_point::max();  // while stopping: push waits until
  bool ending = false;
  bool busy = false;  // the thread is logging a packet it took from the queue
  bool left = false;  // the thread has left its loop
  std::uint64_t notLogged = 0;

  std::atomic<bool> logFailed{false};
  std::thread thread;
  bool finished = false;  // the owner's thread only
};

// "plant-logger: 3 records not written: out.fifo took no more within 2 s of the stop", when is
// " within 2 s of the stop".
std::string notWrittenLine(std::uint64_t count, const std::string& file, const std::string& when);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_LOG_WRITER_H_
