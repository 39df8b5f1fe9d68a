// The start entry point's checks of the logger's block (after "Emulator not prepared"), shared by
// every module that exports RunVelquorPlantEmulator: the texts are the contract's, with no line
// end. Header-only and for entry points alone, the only code that throws on purpose.
#ifndef VELQUOR_BOUNDARY_CONTROL_BLOCK_CHECKS_H_
#define VELQUOR_BOUNDARY_CONTROL_BLOCK_CHECKS_H_

#include <stdexcept>

#include "VelquorPlantEmulator.h"
#include "emulation/hand_off.h"

namespace velquor {

// Throws std::runtime_error with the first failing check's text; changes nothing in the block.
// The buffer's size and the state are read without the mutex, which is right for a block that
// no worker uses; a block that a hand-off of this module still runs over (claimBlock) is refused
// first, before anything of it that the worker writes is read.
inline void checkControlBlock(const ControlData* control) {
  if (control == nullptr) throw std::runtime_error("Control data structure is missing");
  if (isBlockClaimed(control)) throw std::runtime_error("Emulator already running");
  if (control->buffer == nullptr) throw std::runtime_error("Memory for buffer is not allocated");
  if (!control->buffer->empty()) throw std::runtime_error("Buffer is not empty");
  if (control->state.load() != 'r') throw std::runtime_error("State is not 'r'");
}

}  // namespace velquor

#endif  // VELQUOR_BOUNDARY_CONTROL_BLOCK_CHECKS_H_
