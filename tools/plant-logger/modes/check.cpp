#include "modes/check.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/wire_format.h"
#include "host/escaping.h"
#include "host/text.h"
#include "modes/configuration.h"
#include "modes/session.h"
#include "output/output.h"
#include "velquor/configuration_lint.h"
#include "velquor/host_session.h"
#include "velquor/packet_decoder.h"

namespace velquor::logger {

namespace {

// The check of one file: a verdict line per plant for standard output, and the warnings and
// the logger's own lines for standard error, each gathered in file order.
class ConfigurationCheck {
 public:
  ConfigurationCheck(HostSession& session, std::string configuration, bool strict)
      : session(session), configuration(std::move(configuration)), strict(strict) {}

  // Reads the file for the plants it declares and lints it, then prepares each plant.
  void run();

  bool anyFailed() const { return failed; }
  const std::vector<std::string>& getVerdicts() const { return verdicts; }
  const std::vector<std::string>& getNotes() const { return notes; }

 private:
  // The verdict on plant, whole lines; warned: the lint's warnings inside its description.
  std::string verdictOn(std::int32_t plant, std::size_t warned);
  // The lint's warnings on the whole file, each with its plant and JSON Pointer, as lines.
  std::vector<ConfigurationWarning> lint() const;

  HostSession& session;  // outlives the check
  const std::string configuration;
  const bool strict;  // a warning fails the check, and its verdict line says so
  bool readable = false;
  // The file's text while the lint reads it; empty when it cannot be read, and emptied before
  // the plants are prepared, so that the module's preparation never meets it in memory.
  std::string text;
  std::vector<std::string> verdicts;
  std::vector<std::string> notes;
  bool failed = false;
};

void ConfigurationCheck::run() {
  // Which plants the file declares; a file we cannot read says so through the module's
  // preparation of plant 1, and then through our line with the system's reason.
  Result<std::string> read = readConfigurationText(configuration);
  readable = read.ok();
  if (readable) text = std::move(read.getValue());
  PlantsConfiguration declared;
  if (readable) {
    try {
      declared = readDeclaredPlants(text);
    } catch (const ConfigurationError&) {
      // Not JSON: the module's preparation of plant 1 says so, and then our line says where.
    }
  }
  const std::int32_t lastPlant = std::clamp(declared.numberOfPlants, 1, kMaxPlantNumber);
  const bool tooMany = declared.numberOfPlants > kMaxPlantNumber;
  if (tooMany) {
    notes.push_back("plant-logger: warning: the file declares " + declaredPlants(declared) +
                    "; plant numbers above 10 cannot be emulated");
  }

  std::vector<std::string> warningLines;
  std::vector<std::size_t> warnedPlants(static_cast<std::size_t>(lastPlant) + 1, 0);
  for (const ConfigurationWarning& warning : lint()) {
    // The line above says it, with the number as the file writes it.
    const bool saidAbove = tooMany && warning.pointer == "/Plants/Number of plants" &&
                           warning.message.rfind("\"Number of plants\" is ", 0) == 0;
    if (saidAbove) continue;
    const std::string plant =
        warning.plant == 0 ? std::string() : "plant " + std::to_string(warning.plant) + ": ";
    warningLines.push_back("plant-logger: warning: " + plant + warning.pointer + ": " +
                           warning.message);
    const bool ofACheckedPlant = warning.plant >= 1 && warning.plant <= lastPlant;
    ++warnedPlants[ofACheckedPlant ? static_cast<std::size_t>(warning.plant) : 0];
  }
  std::string().swap(text);

  for (std::int32_t plant = 1; plant <= lastPlant; ++plant) {
    verdicts.push_back(verdictOn(plant, warnedPlants[static_cast<std::size_t>(plant)]));
  }
  if (strict && warnedPlants[0] > 0) {
    failed = true;
    verdicts.push_back("File: fails --strict (" + plural(warnedPlants[0], "warning") +
                       " outside the plants above)\n");
  }
  notes.insert(notes.end(), warningLines.begin(), warningLines.end());
  if (!readable) {
    const std::vector<std::string> reasons = explainRefusal(configuration, 1);
    notes.insert(notes.begin(), reasons.begin(), reasons.end());
  }
}

std::string ConfigurationCheck::verdictOn(std::int32_t plant, std::size_t warned) {
  const std::string heading = "Plant " + std::to_string(plant);
  // plant-logger's own reading comes first and keeps only what the verdict shows, so that the
  // module's preparation after it holds its plant alone.
  std::string name;
  std::size_t channels = 0;
  std::size_t points = 0;
  std::optional<PlantReadFailure> unread;
  {
    PlantDescription description;
    unread = readPlantOf(configuration, plant, description);
    name = visibleText(description.getName());
    channels = description.getChannelCount();
    points = description.getPointCount();
  }
  try {
    session.prepare(configuration, plant);
  } catch (const std::exception& failure) {
    failed = true;
    if (readable) {
      const std::string reason = refusalReason(configuration, plant);
      if (!reason.empty()) notes.push_back(reason);
    }
    return heading + ": " + failure.what();
  }
  if (unread.has_value()) {
    failed = true;
    return heading + ": prepared by the module, but plant-logger cannot read it: " + unread->what +
           '\n';
  }
  std::string verdict = "OK";
  if (strict && warned > 0) {
    failed = true;
    verdict = "fails --strict (" + plural(warned, "warning") + ")";
  }
  return heading + " \"" + name + "\": " + verdict + ", " + plural(channels, "channel") + ", " +
         plural(points, "point") + '\n';
}

std::vector<ConfigurationWarning> ConfigurationCheck::lint() const {
  if (!readable) return {};
  try {
    return lintConfiguration(text);
  } catch (const ConfigurationError&) {
    return {};  // not JSON: the module's verdict and our line after it say so
  }
}

}  // namespace

int checkConfiguration(const LoggerOptions& options) {
  RecordOutput output(options.quiet);
  const std::string configuration = configurationOf(options);
  const Result<std::unique_ptr<HostSession>> session = openSession(options);
  if (!session.ok()) return report(session.getFailure());
  if (Status readable = checkBeforeReading(configuration); !readable.ok()) {
    return report(readable.getFailure());
  }

  ConfigurationCheck check(*session.getValue(), configuration, options.strict);
  check.run();

  std::string verdicts = "Check of " + configuration + ":\n";
  for (const std::string& verdict : check.getVerdicts()) verdicts += verdict;
  const bool written = output.write(verdicts);
  if (output.brokenPipe()) endWithBrokenPipe();
  for (const std::string& note : check.getNotes()) std::cerr << note << '\n';
  if (!written) return report(fail(output.writeError()));
  std::cerr.flush();
  return check.anyFailed() ? kExitFailure : 0;
}

}  // namespace velquor::logger
