// What the faults of VELQUOR_SCENARIO did over every run of the checking module since the
// preparation that read the scenario, for the report's "scenario" member:
//   "scenario": {"seed": 7, "faults": [{"kind": "duplicate", "count": 3, "first_packet": 40}]}
// one entry per fault of the scenario, in its order; first_packet is the packet number, in its
// run, of the first packet the fault acted on (0 when it acted on none).
//
// The tally of the latest preparation is the module's (setScenarioTally, the entry points' thread);
// each run's FaultInjector counts into it on its worker's thread, and the report is written from
// it on whichever thread writes the report: every field is atomic.
#ifndef VELQUOR_CHECK_SCENARIO_TALLY_H_
#define VELQUOR_CHECK_SCENARIO_TALLY_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "replay/fault_injector.h"
#include "replay/scenario.h"

namespace velquor {

class ScenarioTally final : public FaultObserver {
 public:
  explicit ScenarioTally(const Scenario& scenario);

  void counted(std::size_t fault, std::uint64_t packet) noexcept override;

  // The member's text, from its key: "\"scenario\": {...}".
  std::string json() const;

 private:
  struct Entry {
    FaultKind kind = FaultKind::value;
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> firstPacket{0};
  };

  const std::uint64_t seed;
  std::vector<std::unique_ptr<Entry>> entries;
};

// The tally the report shows, or none when the latest preparation read no scenario.
std::shared_ptr<ScenarioTally> scenarioTally();
void setScenarioTally(std::shared_ptr<ScenarioTally> tally);

// report (reportJson's text) with the tally's member added at its end, when there is a tally.
std::string withScenario(std::string report);

}  // namespace velquor

#endif  // VELQUOR_CHECK_SCENARIO_TALLY_H_
