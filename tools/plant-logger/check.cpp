#include "check.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "configuration.h"
#include "escaping.h"
#include "format/wire_format.h"
#include "host/text.h"
#include "output.h"
#include "session.h"
#include "velquor/configuration_lint.h"
#include "velquor/host_session.h"
#include "velquor/packet_decoder.h"

namespace velquor::logger {

namespace {

// The check of one file: a verdict line per plant for standard output, and the warnings and
// the logger's own lines for standard error, each gathered in file order.
class ConfigurationCheck {
 public:
  ConfigurationCheck(HostSession& session, std::string configuration)
      : session(session), configuration(std::move(configuration)) {}

  // Reads the file for the plants it declares, then prepares each of them.
  void run();

  bool anyFailed() const { return failed; }
  const std::vector<std::string>& getVerdicts() const { return verdicts; }
  const std::vector<std::string>& getNotes() const { return notes; }
  // The lint warned about anything; --strict fails the check then.
  bool anyWarned() const { return warned; }

 private:
  // The verdict on plant, whole lines.
  std::string verdictOn(std::int32_t plant);
  // The lint's warnings on the whole file, each with its plant and JSON Pointer, into notes.
  void warnAboutSurprises();

  HostSession& session;  // outlives the check
  const std::string configuration;
  std::string text;  // the file's text; empty when it cannot be read
  std::vector<std::string> verdicts;
  std::vector<std::string> notes;
  bool failed = false;
  bool warned = false;
};

void ConfigurationCheck::run() {
  // Which plants the file declares; a file we cannot read says so through the module's
  // preparation of plant 1, and then through our line with the system's reason.
  std::string readError;
  const bool readable = readConfigurationText(configuration, text, readError);
  PlantsConfiguration declared;
  if (readable) {
    try {
      declared = readConfiguration(text);
    } catch (const ConfigurationError&) {
      // Not JSON: the module's preparation of plant 1 says so.
    }
  }
  const std::int32_t lastPlant = std::clamp(declared.numberOfPlants, 1, kMaxPlantNumber);
  if (declared.numberOfPlants > kMaxPlantNumber) {
    notes.push_back("plant-logger: warning: the file declares " + declaredPlants(declared) +
                    "; plant numbers above 10 cannot be emulated");
  }
  for (std::int32_t plant = 1; plant <= lastPlant; ++plant) verdicts.push_back(verdictOn(plant));
  if (readable) warnAboutSurprises();
  if (!readable) {
    const std::vector<std::string> reasons = explainRefusal(configuration, 1);
    notes.insert(notes.begin(), reasons.begin(), reasons.end());
  }
}

std::string ConfigurationCheck::verdictOn(std::int32_t plant) {
  const std::string heading = "Plant " + std::to_string(plant);
  try {
    session.prepare(configuration, plant);
  } catch (const std::exception& failure) {
    failed = true;
    return heading + ": " + failure.what();
  }
  PlantDescription description;
  try {
    description = readPlantDescription(text, plant);
  } catch (const ConfigurationError& failure) {
    failed = true;
    return heading +
           ": prepared by the module, but plant-logger cannot read it: " + failure.what() + '\n';
  }
  std::size_t points = 0;
  for (const ChannelDescription& channel : description.channels) points += channel.points.size();
  return heading + " \"" + visibleText(description.name) + "\": OK, " +
         plural(description.channels.size(), "channel") + ", " + plural(points, "point") + '\n';
}

void ConfigurationCheck::warnAboutSurprises() {
  std::vector<ConfigurationWarning> warnings;
  try {
    warnings = lintConfiguration(text);
  } catch (const ConfigurationError&) {
    return;  // not JSON: the module's verdicts say so
  }
  for (const ConfigurationWarning& warning : warnings) {
    const std::string plant =
        warning.plant == 0 ? std::string() : "plant " + std::to_string(warning.plant) + ": ";
    notes.push_back("plant-logger: warning: " + plant + warning.pointer + ": " + warning.message);
    warned = true;
  }
}

}  // namespace

int checkConfiguration(const LoggerOptions& options) {
  RecordOutput output(options.quiet);
  const std::string configuration = configurationOf(options);
  const std::unique_ptr<HostSession> session = openSession(options);
  if (session == nullptr) return kExitFailure;
  const std::string refusal = refuseBeforeReading(configuration);
  if (!refusal.empty()) {
    std::cerr << refusal << std::endl;
    return kExitFailure;
  }

  ConfigurationCheck check(*session, configuration);
  check.run();

  std::string verdicts = "Check of " + configuration + ":\n";
  for (const std::string& verdict : check.getVerdicts()) verdicts += verdict;
  const bool written = output.write(verdicts);
  if (output.brokenPipe()) endWithBrokenPipe();
  for (const std::string& note : check.getNotes()) std::cerr << note << '\n';
  if (!written) std::cerr << output.writeError() << '\n';
  std::cerr.flush();
  const bool warningsFail = options.strict && check.anyWarned();
  return check.anyFailed() || !written || warningsFail ? kExitFailure : 0;
}

}  // namespace velquor::logger
