// The steps that every module exporting the two entry points takes alike, so that their texts and
// their order are written once: the preparation's plant-number check, and the start's sequence
// around the worker it starts. Header-only and for entry points alone, the only code that throws
// on purpose. Each module keeps its own library state (no lock: the logger calls the entry
// points one at a time) and hands the parts of it that a step needs.
#ifndef VELQUOR_BOUNDARY_ENTRY_STEPS_H_
#define VELQUOR_BOUNDARY_ENTRY_STEPS_H_

#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "VelquorPlantEmulator.h"
#include "boundary/control_block_checks.h"
#include "emulation/hand_off.h"
#include "format/wire_format.h"

namespace velquor {

// The preparation's check after its first trace line: a plant number outside 1..10 throws
// std::runtime_error whose text is one line, ending in '\n'. The caller changes no state before
// it.
inline void checkPlantNumber(std::int32_t plantNumber) {
  if (isPlantNumberInRange(plantNumber)) return;
  std::stringstream sout;
  sout << "Error: the plant number " << plantNumber << " is illegal" << '\n';
  throw std::runtime_error(sout.str());
}

// A share of *at that keeps owner alive and has a count of its own, recorded in run: run expires
// when this share and its copies are gone, however many others hold owner. The deleter frees
// nothing; it only holds owner until the share goes. For the worker started over a preparation,
// so that a second start sees it running.
template <typename T, typename Owner>
std::shared_ptr<T> shareForRun(T* at, const std::shared_ptr<Owner>& owner, std::weak_ptr<T>& run) {
  std::shared_ptr<T> share(at, [owner](T*) {});
  run = share;
  return share;
}

// The start entry point: "Emulator not prepared" unless prepared (an active preparation that
// succeeded), then the block's checks, then "Emulator already running" while a worker holds its
// share of the same preparation (run, from shareForRun); the first that fails throws its text.
// Then the block is claimed and startWorker() starts the detached worker, whose hand-off
// releases the claim as it ends. When startWorker throws (std::thread cannot start a thread),
// nothing runs: the claim is released and the exception passes to the logger.
template <typename T, typename StartWorker>
void startOverBlock(ControlData* control, bool prepared, const std::weak_ptr<T>& run,
                    const StartWorker& startWorker) {
  if (!prepared) throw std::runtime_error("Emulator not prepared");
  checkControlBlock(control);
  // Two workers over one preparation would rebuild or read it under each other.
  if (!run.expired()) throw std::runtime_error("Emulator already running");
  claimBlock(control);
  try {
    startWorker();
  } catch (...) {
    releaseBlock(control);
    throw;
  }
}

}  // namespace velquor

#endif  // VELQUOR_BOUNDARY_ENTRY_STEPS_H_
