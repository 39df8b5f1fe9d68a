#include "check.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "configuration.h"
#include "format/wire_format.h"
#include "session.h"
#include "velquor/host_session.h"
#include "velquor/packet_decoder.h"

namespace velquor::logger {

namespace {

std::string readWholeFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::in | std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  return text.str();
}

}  // namespace

int checkConfiguration(const LoggerOptions& options) {
  const std::string configuration = configurationOf(options);
  const std::unique_ptr<HostSession> session = openSession(options);
  if (session == nullptr) return kExitFailure;

  // Which plants the file declares; a file we cannot read says so through the module's
  // preparation of plant 1.
  const std::string text = readWholeFile(configuration);
  PlantsConfiguration declared;
  try {
    declared = readConfiguration(text);
  } catch (const ConfigurationError&) {
    // Not JSON: the module's preparation of plant 1 says so.
  }
  std::int32_t lastPlant = 1;
  if (declared.numberOfPlants > 1) {
    lastPlant = std::min(declared.numberOfPlants, kMaxPlantNumber);
  }

  std::vector<std::string> verdicts;
  std::vector<std::string> warnings;
  if (declared.numberOfPlants > kMaxPlantNumber) {
    warnings.push_back("plant-logger: warning: the file declares " +
                       std::to_string(declared.numberOfPlants) +
                       " plants; plant numbers above 10 cannot be emulated");
  }
  bool anyFailed = false;
  for (std::int32_t plant = 1; plant <= lastPlant; ++plant) {
    std::ostringstream verdict;
    verdict << "Plant " << plant;
    try {
      session->prepare(configuration, plant);
    } catch (const std::exception& failure) {
      anyFailed = true;
      verdict << ": " << failure.what();
      verdicts.push_back(verdict.str());
      continue;
    }
    PlantDescription description;
    try {
      description = readPlantDescription(text, plant);
    } catch (const ConfigurationError& failure) {
      anyFailed = true;
      verdict << ": prepared by the module, but plant-logger cannot read it: " << failure.what()
              << '\n';
      verdicts.push_back(verdict.str());
      continue;
    }
    std::size_t points = 0;
    for (const ChannelDescription& channel : description.channels) {
      points += channel.points.size();
      for (const PointDescription& point : channel.points) {
        if (isKnownType(point.type)) continue;
        warnings.push_back("plant-logger: warning: plant " + std::to_string(plant) +
                           ", channel \"" + channel.name + "\", point \"" + point.name +
                           "\": type \"" + point.type +
                           "\" is not one of the eleven types; it is emulated as a real "
                           "(8-byte double)");
      }
    }
    verdict << " \"" << description.name << "\": OK, " << description.channels.size()
            << (description.channels.size() == 1 ? " channel, " : " channels, ") << points
            << (points == 1 ? " point" : " points") << '\n';
    verdicts.push_back(verdict.str());
  }

  std::cout << "\nCheck of " << configuration << ":\n";
  for (const std::string& verdict : verdicts) std::cout << verdict;
  std::cout.flush();
  for (const std::string& warning : warnings) std::cerr << warning << '\n';
  std::cerr.flush();
  return anyFailed ? kExitFailure : 0;
}

}  // namespace velquor::logger
