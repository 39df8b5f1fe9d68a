// HostSession: the logger's side of the hand-off with the plant emulator module, done once and
// correctly, for loggers and tests to build on.
//
// A session loads libVelquorPlantEmulator.so with dlopen and resolves both entry points. It owns
// the ControlData block, the byte vector and the promise, and runs the consumer on a thread of
// its own:
//   - it tests the buffer before it waits and after every wake-up, copies and empties it, hands
//     the packet to the handler and notifies the worker;
//   - it tests the promise's future after every wake-up, and waits in bounded steps, so that a
//     worker that ended on a failure, or whose last notification came before its promise was
//     set, never leaves it waiting for good;
//   - after a stop it goes on acknowledging packets until the promise holds 1, and nothing of
//     the block is destroyed or reused before that.
// pause(), resume() and stop() store the state without the mutex, which the worker holds for
// its whole cycle, pauses included.
//
// Threads: construct, prepare, start, waitForEnd and destroy from one thread. pause, resume and
// stop may be called from any thread, the handler's included. The handler runs on the consumer
// thread while the worker waits for the acknowledgement, so the emulator goes on only when the
// handler returns; it must not call waitForEnd or destroy the session.
//
// The module's own exceptions pass through prepare() and start() unchanged: catch
// std::exception, and what() is the module's exact text. The session's own failures (a module
// that cannot be loaded, a start while a run is going on) are std::runtime_error and
// std::logic_error.
//
// This header needs only the standard library and compiles as C++17 and later.
#ifndef VELQUOR_HOST_SESSION_H_
#define VELQUOR_HOST_SESSION_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velquor/host_export.h"

namespace velquor {

class VELQUOR_HOST_API HostSession {
 public:
  struct Packet {
    std::uint64_t sequence = 0;                        // 1 for the first packet of each run
    std::chrono::system_clock::time_point receivedAt;  // when the consumer took it
    std::vector<unsigned char> bytes;                  // the whole packet, length field first
  };
  using PacketHandler = std::function<void(const Packet& packet)>;

  // Loads the module from libraryPath. An empty path looks for libVelquorPlantEmulator.so next
  // to the executable, then next to the library that holds this session helper (where an
  // installation puts both). Throws std::runtime_error, naming the path and the loader's reason,
  // when the module cannot be loaded or lacks an entry point.
  explicit HostSession(const std::string& libraryPath = std::string());

  // Stops a running emulator and waits for its end, then releases the module. The module stays
  // mapped (it is linked to be never unloaded), so other sessions and finishing workers are safe.
  ~HostSession();

  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // The module's file, as loaded.
  const std::string& getLibraryPath() const;

  // SetVelquorPlantEmulator. May be called while a run goes on: that worker keeps its plant, and
  // the next start() runs the newly prepared one. Preparations are module-wide, shared by every
  // session in the process.
  void prepare(const std::string& configFileName, std::int32_t plantNumber);

  // Sets the block up for a run (state 'r', an empty vector, a promise without a value), calls
  // RunVelquorPlantEmulator and starts the consumer, which hands every packet to onPacket,
  // packets that arrive after a stop included. Whatever onPacket refers to must stay alive until
  // the run has ended (waitForEnd returned true, or the session was destroyed). Throws
  // std::logic_error while an earlier run has not ended; restarting after waitForEnd() has
  // returned true is fine.
  void start(PacketHandler onPacket);

  // Store 'b', 'r' and 's'. After stop() the state is never set back, so a pause or resume
  // racing with a stop cannot undo it. Any thread; no effect when no run goes on.
  void pause();
  void resume();
  void stop();

  // True once the promise holds its value and the consumer has finished; the handler will not
  // be called again. Waits at most timeout. If the handler threw, the emulator was stopped and
  // the handler's exception is thrown from here, once.
  bool waitForEnd(std::chrono::milliseconds timeout);
  void waitForEnd();

  // A run was started and has not yet been seen to end by waitForEnd.
  bool isRunning() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace velquor

#endif  // VELQUOR_HOST_SESSION_H_
