#include "check/scenario_tally.h"

#include <mutex>
#include <utility>

#include "check/report.h"
#include "host/escaping.h"

namespace velquor {

namespace {

std::mutex& tallyMutex() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

// Never destroyed by static destruction: a worker may count into it as the process ends.
std::shared_ptr<ScenarioTally>& currentTally() {
  static auto* const tally = new std::shared_ptr<ScenarioTally>();
  return *tally;
}

}  // namespace

ScenarioTally::ScenarioTally(const Scenario& scenario) : seed(scenario.seed) {
  for (const ScenarioFault& fault : scenario.faults) {
    auto entry = std::make_unique<Entry>();
    entry->kind = fault.kind;
    entries.push_back(std::move(entry));
  }
}

void ScenarioTally::counted(std::size_t fault, std::uint64_t packet) noexcept {
  if (fault >= entries.size()) return;
  Entry& entry = *entries[fault];
  entry.count.fetch_add(1, std::memory_order_relaxed);
  std::uint64_t none = 0;
  entry.firstPacket.compare_exchange_strong(none, packet, std::memory_order_relaxed);
}

std::string ScenarioTally::json() const {
  std::string text = "\"scenario\": {\"seed\": " + std::to_string(seed) + ", \"faults\": [";
  const char* separator = "";
  for (const auto& entry : entries) {
    text += separator;
    text += "{\"kind\": " + jsonString(faultKindName(entry->kind)) +
            ", \"count\": " + std::to_string(entry->count.load(std::memory_order_relaxed)) +
            ", \"first_packet\": " +
            std::to_string(entry->firstPacket.load(std::memory_order_relaxed)) + "}";
    separator = ", ";
  }
  return text + "]}";
}

std::shared_ptr<ScenarioTally> scenarioTally() {
  const std::lock_guard<std::mutex> lock(tallyMutex());
  return currentTally();
}

void setScenarioTally(std::shared_ptr<ScenarioTally> tally) {
  const std::lock_guard<std::mutex> lock(tallyMutex());
  currentTally() = std::move(tally);
}

std::string withScenario(std::string report) {
  const std::shared_ptr<ScenarioTally> tally = scenarioTally();
  // reportJson's text ends in "\n}\n".
  if (tally == nullptr || report.size() < 3) return report;
  report.resize(report.size() - 3);
  return report + ",\n  " + tally->json() + "\n}\n";
}

}  // namespace velquor
