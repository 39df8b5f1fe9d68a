#include "config/controller.h"

#include <cstddef>
#include <filesystem>
#include <iostream>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace velquor {

namespace {

void trace(const char* line) { std::cout << line << std::endl; }

}  // namespace

Controller::Controller(std::string fileName, std::int32_t plantIndex)
    : plantIndex(plantIndex), fileName(std::move(fileName)) {}

Controller::~Controller() {
  // The plant refers to plantDescription, so it goes first.
  plant.reset();
  rawText.reset();
}

bool Controller::prepare() { return loadFile() && parseConfiguration(); }

bool Controller::loadFile() {
  std::cout << "Opening file " << fileName << std::endl;
  fileStream.open(fileName, std::ios::in | std::ios::binary);
  // A folder opens as a stream on Linux but has no text to read; it is no file to open.
  std::error_code notAFolder;
  if (!fileStream.good() || std::filesystem::is_directory(fileName, notAFolder)) {
    errorStream << "Fatal error: unable to open configuration file VelquorPlants.txt\n"
                << "This file must be in the same folder with the logger\n";
    return false;
  }

  fileStream.seekg(0, std::ios::end);
  const std::streamoff end = fileStream.tellg();
  fileStream.seekg(0, std::ios::beg);
  if (!fileStream.good() || end < 0) {
    errorStream << "Fatal error: configuration file VelquorPlants.txt is corrupted\n";
    return false;
  }
  // The size is a signed 32-bit number; a larger file is refused before anything is allocated.
  if (end > std::numeric_limits<std::int32_t>::max()) {
    errorStream << "Fatal error: configuration file VelquorPlants.txt is too large"
                   " (2 GiB or more)\n";
    return false;
  }
  const auto fileSize = static_cast<std::int32_t>(end);

  rawText = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(fileSize) + 1);
  fileStream.read(rawText.get(), fileSize);
  if (!fileStream.good()) {
    errorStream << "Fatal error: configuration file VelquorPlants.txt is corrupted\n";
    return false;
  }
  rawText[static_cast<std::size_t>(fileSize)] = '\0';
  fileStream.close();
  trace("Opening file text got");
  return true;
}

bool Controller::parseConfiguration() {
  trace("Starting to parse Json");
  configText = rawText.get();

  std::string error;
  configRoot = Json::parse(configText, error);
  if (!error.empty()) {
    errorStream << "Fatal error: parsing of configuration file VelquorPlants.txt failed\n";
    return false;
  }

  const Json plantsJson = configRoot["Plants"];
  const std::int32_t numberOfPlants = plantsJson["Number of plants"].intValue();
  // Widened: "Number of plants" may be as low as the 32-bit minimum.
  if (static_cast<std::int64_t>(numberOfPlants) - 1 < plantIndex) {
    errorStream << "Command line error: the plant number is illegal\n";
    return false;
  }

  const std::vector<Json> Plants = plantsJson["Descriptions"].arrayItems();
  if (Plants.empty()) {
    errorStream << "Fatal error: parsing of configuration file VelquorPlants.txt failed\n";
    return false;
  }
  if (static_cast<std::size_t>(plantIndex) >= Plants.size()) {
    errorStream << "Fatal error: configuration file VelquorPlants.txt describes " << Plants.size()
                << (Plants.size() == 1 ? " plant" : " plants") << ", fewer than the plant number "
                << plantIndex + 1 << "\n";
    return false;
  }
  plantDescription = Plants[static_cast<std::size_t>(plantIndex)];

  const std::string Name = plantDescription["Name"].stringValue();
  plant = std::make_unique<Plant>(plantDescription);
  if (!plant->parse()) {
    errorStream << "Fatal error: parsing of " << Name << " failed\n";
    return false;
  }
  // A packet's length field is a 32-bit signed number, and a plant whose full packet would not
  // fit in it cannot be emulated.
  if (plant->fullPacketSize() > std::numeric_limits<std::int32_t>::max()) {
    errorStream << "Fatal error: plant " << Name
                << " is too large: a packet of all its points would exceed 2147483647 bytes\n";
    return false;
  }
  trace("Json OK");
  return true;
}

}  // namespace velquor
