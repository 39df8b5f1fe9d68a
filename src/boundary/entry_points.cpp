// The module's two exported entry points. They run on the logger's calling thread, one at a
// time, and are the only functions that throw: a failed step inside becomes one exception whose
// what() is exactly the failure text.
#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "VelquorPlantEmulator.h"
#include "boundary/entry_steps.h"
#include "boundary/library_state.h"

using velquor::Controller;
using velquor::LibraryState;
using velquor::libraryState;

extern "C" VELQUOR_EXPORT void SetVelquorPlantEmulator(std::string configFileName,
                                                       std::int32_t plantNumber) {
  std::cout << "SetVelquorPlantEmulator started" << std::endl;
  velquor::checkPlantNumber(plantNumber);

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
  const bool prepared = state.activeController != nullptr && state.activeControllerPrepared;
  velquor::startOverBlock(control, prepared, state.activeRun, [control, &state] {
    velquor::startDetachedWorker(velquor::Worker(control, velquor::shareActivePlant(state)));
  });
}
