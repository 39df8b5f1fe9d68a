// Worker: the body of the emulator's one long-lived thread.
//
// Threads that meet at the logger's ControlData block:
//  - the logger's calling thread runs RunVelquorPlantEmulator, which starts and detaches the
//    worker thread;
//  - the worker thread runs Worker::operator(): cycles of wait, build, hand-off;
//  - during a pause, a short-lived task thread polls the state every pausePollInterval and only
//    reads it;
//  - the logger's consumer thread or threads take each packet and notify back.
//
// The cycle itself, shared with every other module that feeds a block, is runHandOff
// (emulation/hand_off.h); the worker is the emulator's packet source over it. The worker holds
// the mutex for the whole of each cycle (the pause, the random waits, the build and the copy into
// the buffer) and lets go only while it waits on the condition variable for the logger's
// acknowledgement, and for the instant between two cycles. The state is not guarded by the
// mutex: only the logger writes it, without the mutex, and the worker only loads it, sequentially
// consistent.
//
// The worker never lets an exception out (that would end the logger's process): a failure of the
// platform ends it as a stop does, after one line on standard output naming the failure.
#ifndef VELQUOR_EMULATION_WORKER_H_
#define VELQUOR_EMULATION_WORKER_H_

#include <memory>
#include <utility>

#include "VelquorPlantEmulator.h"
#include "config/plant.h"

namespace velquor {

class Worker {
 public:
  // The block is not owned: the logger owns it and keeps it until the promise holds its value.
  // The worker holds a share of the plant and gives it up when it leaves its loop, before it
  // notifies and sets the promise; whatever the share's owner does when the last share goes
  // (free a replaced controller, let another worker start over the plant) happens then.
  Worker(ControlData* control, std::shared_ptr<Plant> plant)
      : control(control), plant(std::move(plant)) {}
  // Over a plant whose owner keeps it alive for longer than the worker runs; no share is held.
  Worker(ControlData* control, Plant* plant)
      : Worker(control, std::shared_ptr<Plant>(std::shared_ptr<Plant>(), plant)) {}

  // Runs until the logger stores 's' (or a platform failure), then notifies all waiters, sets
  // the promise to 1 (when there is one) and prints "Emulator ended". Runs once: the share of
  // the plant goes with the loop.
  void operator()();

 private:
  ControlData* control;
  std::shared_ptr<Plant> plant;
};

}  // namespace velquor

#endif  // VELQUOR_EMULATION_WORKER_H_
