// The module's two exported entry points. They run on the logger's calling thread, one at a
// time, and are the only functions that throw: a failed step inside becomes one exception whose
// what() is exactly the failure text.
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "VelquorPlantEmulator.h"
#include "boundary/control_block_checks.h"
#include "boundary/library_state.h"
#include "format/wire_format.h"

using velquor::Controller;
using velquor::LibraryState;
using velquor::libraryState;

extern "C" VELQUOR_EXPORT void SetVelquorPlantEmulator(std::string configFileName,
                                                       std::int32_t plantNumber) {
  std::cout << "SetVelquorPlantEmulator started" << std::endl;
  if (!velquor::isPlantNumberInRange(plantNumber)) {
    std::stringstream sout;
    sout << "Error: the plant number " << plantNumber << " is illegal" << '\n';
    throw std::runtime_error(sout.str());
  }

  LibraryState& state = libraryState();
  auto created = std::make_shared<Controller>(std::move(configFileName), plantNumber - 1);
  // The controller replaced here is freed now unless a worker still builds from its plant; that
  // worker keeps it until it leaves its loop.
  state.activeController = std::move(created);
  state.activeControllerPrepared = false;
  state.activeRun.reset();
  std::cout << "Controller created" << std::endl;

  if (!state.activeController->prepare()) {
    throw std::runtime_error(state.activeController->getErrorStream().str());
  }
  state.activeControllerPrepared = true;
}

extern "C" VELQUOR_EXPORT void RunVelquorPlantEmulator(ControlData* control) {
  LibraryState& state = libraryState();
  if (state.activeController == nullptr || !state.activeControllerPrepared) {
    throw std::runtime_error("Emulator not prepared");
  }
  velquor::checkControlBlock(control);
  // Two workers over one plant would rebuild and free its packet under each other.
  if (!state.activeRun.expired()) throw std::runtime_error("Emulator already running");

  // The worker's hand-off releases the claim as it ends.
  velquor::claimBlock(control);
  try {
    velquor::startDetachedWorker(velquor::Worker(control, velquor::shareActivePlant(state)));
  } catch (...) {
    velquor::releaseBlock(control);
    throw;
  }
}
