// plant-logger generate --scenario FILE: the capture of K packets as generate writes it, with the
// faults of a scenario (replay/scenario.h) injected as the test modules inject them: the same
// FaultInjector over the same packets, so the same scenario, seed and --start give the same
// bytes. A wait it draws (stall, jitter) moves the receive times of every later packet on by
// that much; a burst's packets, built one after another as their drawn waits pass, all arrive at
// the time the last of them is built. The emulator's schedule, and so each packet's draws, is
// unchanged by the faults: only the times and the packets handed over are.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_GENERATE_SCENARIO_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_GENERATE_SCENARIO_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "config/plant.h"
#include "modes/generate.h"
#include "replay/fault_injector.h"
#include "velquor/capture.h"

namespace velquor::logger {

// As writePackets, with faults's faults; count counts the packets written, injected ones
// included. Throws as writePackets does, and std::overflow_error when the waits drawn would carry
// a time past the last one a capture holds.
GeneratedPackets writeScenarioPackets(Plant& plant, std::int64_t start, std::uint64_t count,
                                      CaptureWriter& capture, const std::atomic<int>& stop,
                                      FaultInjector& faults);

// One line per fault of the scenario, as generate prints them on standard error:
// "plant-logger: fault 3 (duplicate, /faults/3): 12 packets, the first 40".
std::string describeFaultCounts(const FaultInjector& faults);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_GENERATE_SCENARIO_H_
