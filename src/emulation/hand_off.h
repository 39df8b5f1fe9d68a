// The worker thread's side of the hand-off with the logger: the loop that places one packet at a
// time in the logger's ControlData block, shared by every module that feeds such a block. What
// differs between them is only where the packets come from, a packet source: the emulator builds
// them from its plant (emulation/worker.h), a replay plays recorded ones.
//
// runHandOff is a thread's whole body:
//  - start: prints "DLL starts to run", then makes the source (makeSource()), on this thread;
//  - each cycle: takes the block's mutex and holds it for the whole cycle, letting go only while
//    it waits on the condition variable. 's' ends the loop. 'b' pauses: a task thread polls the
//    state every pausePollInterval (reads only, no lock) until it is 'r' or 's', the mutex held
//    throughout; 's' then ends the loop, anything else goes on. Then the source is asked for the
//    next packet, still under the mutex; the buffer's whole content becomes exactly its bytes;
//    one waiter is notified; the worker waits for the logger's acknowledgement;
//  - end: the source is destroyed first (whatever it holds is given up before the logger can
//    learn of the end), then all waiters are notified without the mutex, the promise is set to 1
//    and "Emulator ended" is printed. After the promise the block is not touched again.
//
// A source is a callable that takes no arguments and returns PacketBytes. It runs on the worker's
// thread with the mutex held; it may sleep (the pacing is the source's), and it must not look at
// the state. The bytes it returns must stay valid until it is called again or destroyed. An empty
// result means "no more packets": from then on the loop places nothing more, goes on honouring
// 'b' and 'r', and ends on 's' as a stop does; the source is not called again.
//
// The state is not guarded by the mutex: only the logger writes it, without the mutex, which we
// may be holding; every read here is a sequentially consistent load.
//
// Nothing escapes runHandOff (an exception would end the logger's process). A failure, in the
// source or in the platform, ends the loop as a stop does, after one line on standard output
// naming it.
#ifndef VELQUOR_EMULATION_HAND_OFF_H_
#define VELQUOR_EMULATION_HAND_OFF_H_

#include <exception>
#include <mutex>
#include <span>

#include "VelquorPlantEmulator.h"

namespace velquor {

// The bytes of one packet, to be placed in the buffer as they are. Empty: no more packets.
using PacketBytes = std::span<const unsigned char>;

namespace hand_off_detail {

// The non-template steps of runHandOff, each named after its place in the cycle.
void announceStart() noexcept;
char readState(const ControlData& control);
// Called with lock held; returns with it held once the state is 'r' or 's'.
void pause(ControlData& control);
// Called with lock held; places packet, wakes the logger and waits for its acknowledgement.
void deliver(ControlData& control, std::unique_lock<std::mutex>& lock, PacketBytes packet);
// Called with lock held once the source has run out; lets the mutex go for one poll interval.
void idle(ControlData& control, std::unique_lock<std::mutex>& lock);
void reportFailure(const char* what) noexcept;
void reportUnknownFailure() noexcept;
// Called without the mutex, after the source is gone.
void finish(ControlData& control) noexcept;

}  // namespace hand_off_detail

// Runs the hand-off over control until the logger stores 's', with the packets of the source that
// makeSource() returns. control must outlive the call; the logger learns of its end through the
// promise (when there is one).
template <typename MakeSource>
void runHandOff(ControlData& control, MakeSource makeSource) noexcept {
  using namespace hand_off_detail;
  announceStart();
  try {
    // Destroyed when the loop is left, normally or by a failure, before finish().
    auto source = makeSource();
    bool exhausted = false;
    for (;;) {
      // Held for the whole cycle; the logger gets the mutex only while we wait in deliver().
      std::unique_lock<std::mutex> lock(control.mutex);
      if (readState(control) == 's') break;
      if (readState(control) == 'b') {
        pause(control);
        if (readState(control) == 's') break;
      }
      if (exhausted) {
        idle(control, lock);
        continue;
      }
      const PacketBytes packet = source();
      if (packet.empty()) {
        exhausted = true;
        continue;
      }
      deliver(control, lock, packet);
    }
  } catch (const std::exception& failure) {
    reportFailure(failure.what());
  } catch (...) {
    reportUnknownFailure();
  }
  finish(control);
}

}  // namespace velquor

#endif  // VELQUOR_EMULATION_HAND_OFF_H_
