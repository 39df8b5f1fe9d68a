// The replay module's two exported entry points: the emulator's names, parameters and ControlData
// contract over a capture file instead of a configuration. A logger that loads the emulator loads
// this module unchanged and receives the recorded packets, with the recorded gaps, through the
// emulator's own hand-off loop.
//
// Both run on the logger's calling thread, one at a time, and are the only functions here that
// throw: the preparation's messages are whole lines, each ending in '\n'; the start's texts are
// the emulator's own, without a line end.
#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "VelquorPlantEmulator.h"
#include "boundary/control_block_checks.h"
#include "emulation/hand_off.h"
#include "format/wire_format.h"
#include "replay/recording.h"
#include "replay/replayed_packets.h"

namespace {

// The module-wide state that links the entry points. No lock: the logger calls them one at a
// time. A worker holds its own reference to its recording and never touches this.
struct ReplayState {
  std::shared_ptr<const velquor::Recording> activeRecording;
  bool activeRecordingPrepared = false;
};

ReplayState& replayState() {
  static ReplayState state;
  return state;
}

}  // namespace

// The public header's signature takes the name by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
extern "C" VELQUOR_EXPORT void SetVelquorPlantEmulator(std::string configFileName,
                                                       std::int32_t plantNumber) {
  std::cout << "SetVelquorPlantEmulator started" << std::endl;
  if (!velquor::isPlantNumberInRange(plantNumber)) {
    throw std::runtime_error("Error: the plant number " + std::to_string(plantNumber) +
                             " is illegal\n");
  }

  ReplayState& state = replayState();
  // A worker started over the replaced recording keeps it alive.
  state.activeRecording.reset();
  state.activeRecordingPrepared = false;

  auto recording = std::make_shared<velquor::Recording>();
  std::string error;
  if (!velquor::loadRecording(configFileName, plantNumber, *recording, error)) {
    throw std::runtime_error("Error: " + error + '\n');
  }
  std::cout << "Replaying " << recording->fileName << ": plant " << plantNumber << ", "
            << recording->packets.size()
            << (recording->packets.size() == 1 ? " packet" : " packets") << std::endl;
  if (!recording->cutNotice.empty()) {
    std::cout << recording->cutNotice << "; the whole packets before it are replayed" << std::endl;
  }
  state.activeRecording = std::move(recording);
  state.activeRecordingPrepared = true;
}

extern "C" VELQUOR_EXPORT void RunVelquorPlantEmulator(ControlData* control) {
  const ReplayState& state = replayState();
  if (state.activeRecording == nullptr || !state.activeRecordingPrepared) {
    throw std::runtime_error("Emulator not prepared");
  }
  velquor::checkControlBlock(control);

  // What std::thread throws when no thread can be started passes to the logger; nothing runs.
  std::thread([control, recording = state.activeRecording] {
    velquor::runHandOff(*control, [&recording] { return velquor::ReplayedPackets(recording); });
  }).detach();
}
