// The checking module's two exported entry points: the emulator's names, parameters, checks,
// texts and order, over a configuration (emulated as the emulator does it) or a capture file
// (played as the replay module does), told apart by the capture signature at the file's start.
// Besides, every run is watched (check/run_watch.h) and each obligation the host breaks is
// reported on standard error; nothing the host sees through the block changes.
//
// Both run on the logger's calling thread, one at a time, and are the only functions here that
// throw: the preparation's messages are whole lines, each ending in '\n'; the start's texts are
// the emulator's own, without a line end.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "VelquorPlantEmulator.h"
#include "boundary/control_block_checks.h"
#include "boundary/entry_steps.h"
#include "boundary/library_state.h"
#include "check/emulated_packets.h"
#include "check/run_registry.h"
#include "check/scenario_tally.h"
#include "check/settings.h"
#include "emulation/hand_off.h"
#include "format/wire_format.h"
#include "host/text.h"
#include "replay/fault_injector.h"
#include "replay/recording.h"
#include "replay/replayed_packets.h"
#include "replay/scenario.h"
#include "replay/sent_capture.h"
#include "velquor/capture.h"

namespace velquor {
namespace {

// What links the entry points besides the emulator's library state (boundary/library_state.h),
// which holds a prepared configuration. No lock: the logger calls the entry points one at a
// time, and a worker holds its own shares and never touches this.
struct CheckState {
  CheckSettings settings;
  // A prepared capture, as the replay module holds it: activeRun is the share of the worker
  // started over it, and expires as that worker gives its source up.
  std::shared_ptr<Recording> activeRecording;
  bool activeRecordingPrepared = false;
  std::weak_ptr<Recording> activeRun;
  // VELQUOR_CAPTURE: what each run hands over.
  CaptureRuns captures{"VelquorPlantCheck"};
  // VELQUOR_SCENARIO: the faults each run injects, read by the latest preparation, and the
  // description they locate values with.
  std::optional<Scenario> scenario;
  std::shared_ptr<const PlantDescription> description;
};

// The preparation's part of VELQUOR_SCENARIO over the plant described; throws the refusal, a
// line for each fault refused.
void prepareScenario(CheckState& state, const PlantDescription& description, PacketOrigin origin) {
  Result<std::optional<Scenario>> scenario = readScenarioSetting(description, origin);
  if (!scenario.ok()) {
    throw std::runtime_error("Error: " + replaceAll(scenario.getFailure().text, "\n", "\nError: ") +
                             '\n');
  }
  state.scenario = std::move(scenario.getValue());
  if (state.scenario.has_value()) {
    state.description = std::make_shared<const PlantDescription>(description);
    setScenarioTally(std::make_shared<ScenarioTally>(*state.scenario));
  }
}

// The injector of a run's faults, counting into tally as well, or none when its preparation read
// no scenario.
std::optional<FaultInjector> injectorFor(std::optional<Scenario> scenario,
                                         const std::shared_ptr<const PlantDescription>& description,
                                         std::shared_ptr<ScenarioTally> tally) {
  std::optional<FaultInjector> faults;
  if (scenario.has_value()) {
    faults.emplace(std::move(*scenario), *description);
    faults->observe(std::move(tally));
  }
  return faults;
}

CheckState& checkState() {
  // Never destroyed by static destruction, like the library state: a worker may outlive it.
  static CheckState* const state = new CheckState();
  return *state;
}

// A file is a capture when it begins with the whole capture signature. The reader for it, open
// after the header, or null when the file is none (it may be a configuration) or cannot be
// opened as a regular file. A capture that cannot be read is a failure, its text one line naming
// the file.
Result<std::unique_ptr<CaptureReader>> openCapture(const std::string& name) {
  constexpr std::uint64_t kSignatureSize = 8;
  try {
    return Result<std::unique_ptr<CaptureReader>>(
        std::make_unique<CaptureReader>(name, CaptureReader::RegularFileOnly{}));
  } catch (const CaptureError& failure) {
    switch (failure.getReason()) {
      case CaptureError::Reason::notCapture:
      case CaptureError::Reason::cannotOpen:
      case CaptureError::Reason::ioFailure:
        return std::unique_ptr<CaptureReader>();
      case CaptureError::Reason::cutOff:
        if (failure.getOffset() < kSignatureSize) return std::unique_ptr<CaptureReader>();
        break;
      case CaptureError::Reason::unknownVersion:
      case CaptureError::Reason::damaged:
        break;
    }
    return fail(failure.what());
  } catch (const std::bad_alloc&) {
    return fail(name + ": not enough memory to read its header");
  }
}

// How the preparation gives up on a failure: its line is the logger's error.
[[noreturn]] void refusePreparation(const Failure& failure) {
  throw std::runtime_error("Error: " + failure.text + '\n');
}

std::shared_ptr<Recording> shareActiveRecording(CheckState& state) {
  // A count of its own, so that activeRun expires with the worker's share alone; the deleter
  // frees nothing, it holds the recording until the share goes.
  std::shared_ptr<Recording> share(state.activeRecording.get(),
                                   [owner = state.activeRecording](Recording*) {});
  state.activeRun = share;
  return share;
}

// Runs the hand-off over control on a new detached thread, watched by run, counted live in the
// library state until it returns. What std::thread throws when no thread can be made passes to
// the caller; nothing runs then.
template <typename MakeSource>
void startWorker(ControlData* control, std::shared_ptr<RunWatch> run, MakeSource makeSource) {
  LibraryState& library = libraryState();
  library.liveWorkers.fetch_add(1);
  try {
    std::thread([control, run = std::move(run), makeSource = std::move(makeSource)]() mutable {
      run->startWatching();
      CheckWatcher watcher{*run};
      runHandOff(*control, std::move(makeSource), watcher);
      // The worker's last touch of the plant or the capture is behind it.
      libraryState().liveWorkers.fetch_sub(1);
    }).detach();
  } catch (...) {
    library.liveWorkers.fetch_sub(1);
    throw;
  }
}

}  // namespace
}  // namespace velquor

using velquor::CaptureReader;
using velquor::CheckState;
using velquor::Controller;
using velquor::LibraryState;
using velquor::Obligation;

// The public header's signature takes the name by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
extern "C" VELQUOR_EXPORT void SetVelquorPlantEmulator(std::string configFileName,
                                                       std::int32_t plantNumber) {
  std::cout << "SetVelquorPlantEmulator started" << std::endl;
  velquor::checkPlantNumber(plantNumber);

  // Whatever was prepared is prepared no more; a worker started over it keeps it alive.
  LibraryState& library = velquor::libraryState();
  CheckState& check = velquor::checkState();
  library.activeController.reset();
  library.activeControllerPrepared = false;
  library.activeRun.reset();
  check.activeRecording.reset();
  check.activeRecordingPrepared = false;
  check.activeRun.reset();
  check.captures.clear();
  check.scenario.reset();
  check.description.reset();
  velquor::setScenarioTally(nullptr);

  const velquor::Result<velquor::CheckSettings> settings = velquor::readCheckSettings();
  if (!settings.ok()) velquor::refusePreparation(settings.getFailure());
  check.settings = settings.getValue();
  // Reports from an earlier run are replaced at once by one that says this run has not ended.
  if (const velquor::Status reports = velquor::runRegistry().prepare(check.settings);
      !reports.ok()) {
    velquor::refusePreparation(reports.getFailure());
  }

  velquor::Result<std::unique_ptr<CaptureReader>> capture = velquor::openCapture(configFileName);
  if (!capture.ok()) velquor::refusePreparation(capture.getFailure());
  if (capture.getValue() != nullptr) {
    velquor::Result<velquor::Recording> prepared =
        velquor::prepareRecording(configFileName, std::move(capture.getValue()), plantNumber);
    if (!prepared.ok()) velquor::refusePreparation(prepared.getFailure());
    auto recording = std::make_shared<velquor::Recording>(std::move(prepared.getValue()));
    velquor::prepareScenario(check, recording->reader->getDescription(),
                             velquor::PacketOrigin::capture);
    if (const velquor::Status captures =
            check.captures.prepare(plantNumber, recording->reader->getDescription());
        !captures.ok()) {
      velquor::refusePreparation(captures.getFailure());
    }
    velquor::announceRecording(*recording);
    check.activeRecording = std::move(recording);
    check.activeRecordingPrepared = true;
    return;
  }

  // The emulator's preparation, step for step.
  library.activeController = std::make_shared<Controller>(configFileName, plantNumber - 1);
  std::cout << "Controller created" << std::endl;
  if (!library.activeController->prepare()) {
    throw std::runtime_error(library.activeController->getErrorStream().str());
  }
  const bool captures = std::getenv(velquor::kCaptureVariable) != nullptr;
  const bool faults = std::getenv(velquor::kScenarioVariable) != nullptr;
  if (captures || faults) {
    velquor::Status done;
    std::optional<velquor::PlantDescription> description;
    try {
      description = velquor::describeConfiguredPlant(configFileName, plantNumber);
      if (captures) done = check.captures.prepare(plantNumber, *description);
    } catch (const std::runtime_error& failure) {
      done = velquor::fail(failure.what());
    }
    if (!done.ok()) velquor::refusePreparation(done.getFailure());
    if (faults) velquor::prepareScenario(check, *description, velquor::PacketOrigin::plant);
  }
  library.activeControllerPrepared = true;
}

extern "C" VELQUOR_EXPORT void RunVelquorPlantEmulator(ControlData* control) {
  LibraryState& library = velquor::libraryState();
  CheckState& check = velquor::checkState();
  const bool plant = library.activeController != nullptr && library.activeControllerPrepared;
  const bool capture = check.activeRecording != nullptr && check.activeRecordingPrepared;
  if (!plant && !capture) throw std::runtime_error("Emulator not prepared");
  if (control == nullptr) throw std::runtime_error("Control data structure is missing");
  // The block of a worker that still runs; refused before anything that worker writes is read.
  if (velquor::isBlockClaimed(control)) {
    if (const auto running = velquor::runRegistry().runOver(control)) {
      const std::uint64_t packet = running->getPackets();
      running->breach(Obligation::blockInUse, packet, [&] {
        const std::string when =
            packet == 0 ? "before its first packet" : "after its packet " + std::to_string(packet);
        return "RunVelquorPlantEmulator was handed the block of a worker that still runs (" + when +
               ") and refused it; give every worker a block of its own, or hand this one in "
               "again once its promise holds a value";
      });
    }
    throw std::runtime_error("Emulator already running");
  }
  velquor::checkControlBlock(control);
  // Two workers over one plant would rebuild and free its packet under each other, and two over
  // one capture would read it through one reader.
  if (plant ? !library.activeRun.expired() : !check.activeRun.expired()) {
    throw std::runtime_error("Emulator already running");
  }

  const auto run = velquor::runRegistry().add(control, check.settings.acknowledgementTimeout,
                                              check.settings.ignored);
  const velquor::Speed speed = check.settings.speed;
  // Reported before the worker can end, which it may do at once.
  if (control->promise == nullptr) {
    run->breach(Obligation::promiseMissing, 0, [] {
      return std::string(
          "the block's promise was null at the start, so the logger cannot learn when the "
          "worker has ended; point promise at a std::promise<int> without a value, wait on its "
          "future, and keep the block until then");
    });
  }
  // The worker's hand-off releases the claim as it ends.
  velquor::claimBlock(control);
  try {
    // The capture goes with its source, closed as the worker leaves the hand-off.
    auto sent = check.captures.takeForRun();
    if (plant) {
      velquor::startWorker(
          control, run,
          [share = velquor::shareActivePlant(library), speed, sent = std::move(sent),
           scenario = check.scenario, description = check.description,
           tally = velquor::scenarioTally()]() mutable {
            return velquor::CapturingSource(
                velquor::ScenarioSource(
                    velquor::EmulatedPackets(std::move(share), speed),
                    velquor::injectorFor(std::move(scenario), description, std::move(tally))),
                std::move(sent));
          });
    } else {
      velquor::startWorker(
          control, run,
          [share = velquor::shareActiveRecording(check), speed, sent = std::move(sent),
           scenario = check.scenario, description = check.description,
           tally = velquor::scenarioTally()]() mutable {
            return velquor::CapturingSource(
                velquor::ScenarioSource(
                    velquor::ReplayedPackets(std::move(share), speed),
                    velquor::injectorFor(std::move(scenario), description, std::move(tally))),
                std::move(sent));
          });
    }
  } catch (...) {
    velquor::releaseBlock(control);
    velquor::runRegistry().forget(run);
    throw;
  }
}
