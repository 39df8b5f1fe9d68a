// The replay module's two exported entry points: the emulator's names, parameters and ControlData
// contract over a capture file instead of a configuration. A logger that loads the emulator loads
// this module unchanged and receives the recorded packets, with the recorded gaps at the speed
// VELQUOR_SPEED gives (replay/speed.h), through the emulator's own hand-off loop.
//
// Both run on the logger's calling thread, one at a time, and are the only functions here that
// throw: the preparation's messages are whole lines, each ending in '\n'; the start's texts are
// the emulator's own, without a line end.
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "VelquorPlantEmulator.h"
#include "boundary/entry_steps.h"
#include "emulation/hand_off.h"
#include "host/text.h"
#include "replay/fault_injector.h"
#include "replay/recording.h"
#include "replay/replayed_packets.h"
#include "replay/scenario.h"
#include "replay/sent_capture.h"
#include "replay/speed.h"

namespace {

// The module-wide state that links the entry points. No lock: the logger calls them one at a
// time. A worker holds its own share of its recording and never touches this.
struct ReplayState {
  std::shared_ptr<velquor::Recording> activeRecording;
  bool activeRecordingPrepared = false;
  // The share of the active recording held by the worker started over it, if one was. It
  // expires when that worker gives its source up, before it sets its promise; until then a
  // second worker over the recording is refused, as the emulator refuses one over its plant:
  // the two would read one file through one reader. Empty after a preparation.
  std::weak_ptr<velquor::Recording> activeRun;
  // Read from the environment by the latest preparation; a worker keeps the one it started with.
  velquor::Speed speed = velquor::Speed::recorded();
  // VELQUOR_CAPTURE: what each run hands over.
  velquor::CaptureRuns captures{"VelquorPlantReplay"};
  // VELQUOR_SCENARIO: the faults each run injects, read by the latest preparation.
  std::optional<velquor::Scenario> scenario;
  std::shared_ptr<const velquor::PlantDescription> description;
};

ReplayState& replayState() {
  static ReplayState state;
  return state;
}

// The worker's share of the active recording; activeRun expires with it.
std::shared_ptr<velquor::Recording> shareActiveRecording(ReplayState& state) {
  return velquor::shareForRun(state.activeRecording.get(), state.activeRecording, state.activeRun);
}

}  // namespace

// The public header's signature takes the name by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
extern "C" VELQUOR_EXPORT void SetVelquorPlantEmulator(std::string configFileName,
                                                       std::int32_t plantNumber) {
  std::cout << "SetVelquorPlantEmulator started" << std::endl;
  velquor::checkPlantNumber(plantNumber);

  ReplayState& state = replayState();
  // A worker started over the replaced recording keeps it alive.
  state.activeRecording.reset();
  state.activeRecordingPrepared = false;
  state.activeRun.reset();
  state.captures.clear();
  state.scenario.reset();
  state.description.reset();

  const velquor::Result<velquor::Speed> speed = velquor::readSpeedSetting();
  if (!speed.ok()) throw std::runtime_error("Error: " + speed.getFailure().text + '\n');
  state.speed = speed.getValue();
  velquor::Result<velquor::Recording> loaded = velquor::loadRecording(configFileName, plantNumber);
  if (!loaded.ok()) throw std::runtime_error("Error: " + loaded.getFailure().text + '\n');
  auto recording = std::make_shared<velquor::Recording>(std::move(loaded.getValue()));
  velquor::Result<std::optional<velquor::Scenario>> scenario = velquor::readScenarioSetting(
      recording->reader->getDescription(), velquor::PacketOrigin::capture);
  if (!scenario.ok()) {
    throw std::runtime_error(
        "Error: " + velquor::replaceAll(scenario.getFailure().text, "\n", "\nError: ") + '\n');
  }
  state.scenario = std::move(scenario.getValue());
  if (state.scenario.has_value()) {
    state.description =
        std::make_shared<const velquor::PlantDescription>(recording->reader->getDescription());
  }
  if (const velquor::Status captures =
          state.captures.prepare(plantNumber, recording->reader->getDescription());
      !captures.ok()) {
    throw std::runtime_error("Error: " + captures.getFailure().text + '\n');
  }
  velquor::announceRecording(*recording);
  state.activeRecording = std::move(recording);
  state.activeRecordingPrepared = true;
}

extern "C" VELQUOR_EXPORT void RunVelquorPlantEmulator(ControlData* control) {
  ReplayState& state = replayState();
  const bool prepared = state.activeRecording != nullptr && state.activeRecordingPrepared;
  velquor::startOverBlock(control, prepared, state.activeRun, [control, &state] {
    // The share and the capture go with their source, before the hand-off releases the claim;
    // when no thread can be started, with the thread's function.
    std::thread([control, share = shareActiveRecording(state), speed = state.speed,
                 capture = state.captures.takeForRun(), scenario = state.scenario,
                 description = state.description]() mutable {
      velquor::runHandOff(*control, [&share, &capture, &scenario, &description, speed] {
        std::optional<velquor::FaultInjector> faults;
        if (scenario.has_value()) faults.emplace(std::move(*scenario), *description);
        return velquor::CapturingSource(
            velquor::ScenarioSource(velquor::ReplayedPackets(std::move(share), speed),
                                    std::move(faults)),
            std::move(capture));
      });
    }).detach();
  });
}
