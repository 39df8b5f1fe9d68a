#include "config/controller.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "config/plant_check.h"

namespace velquor {

namespace {

void trace(const char* line) { std::cout << line << std::endl; }

// The piece of the file read and parsed at a time: large enough that the reads cost little,
// small enough to stay in cache while the parser walks it.
constexpr std::int32_t kPieceSize = 64 * 1024;

}  // namespace

Controller::Controller(std::string fileName, std::int32_t plantIndex)
    : plantIndex(plantIndex), fileName(std::move(fileName)) {}

Controller::~Controller() {
  // The plant refers to model, so it goes first.
  plant.reset();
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

  // The parse runs as the pieces arrive, but its verdict waits for parseConfiguration(), so that
  // a read failure is reported whatever the text before it was.
  reader = std::make_unique<ConfigurationReader>(model, static_cast<std::size_t>(plantIndex));
  const auto piece = std::make_unique_for_overwrite<char[]>(
      static_cast<std::size_t>(std::min(fileSize, kPieceSize)));
  for (std::int32_t remaining = fileSize; remaining > 0;) {
    const std::int32_t size = std::min(remaining, kPieceSize);
    fileStream.read(piece.get(), size);
    if (!fileStream.good()) {
      errorStream << "Fatal error: configuration file VelquorPlants.txt is corrupted\n";
      return false;
    }
    reader->feed(piece.get(), static_cast<std::size_t>(size));
    remaining -= size;
  }
  fileStream.close();
  trace("Opening file text got");
  return true;
}

bool Controller::parseConfiguration() {
  trace("Starting to parse Json");
  const bool parsed = reader->finish();
  reader.reset();
  if (!parsed) {
    errorStream << "Fatal error: parsing of configuration file VelquorPlants.txt failed\n";
    return false;
  }

  const PlantVerdict verdict = checkPlant(model, plantIndex);
  switch (verdict.fault) {
    case PlantFault::aboveDeclared:
      errorStream << "Command line error: the plant number is illegal\n";
      return false;
    case PlantFault::noDescriptions:
      errorStream << "Fatal error: parsing of configuration file VelquorPlants.txt failed\n";
      return false;
    case PlantFault::beyondDescriptions:
      errorStream << "Fatal error: configuration file VelquorPlants.txt describes "
                  << model.descriptionCount << (model.descriptionCount == 1 ? " plant" : " plants")
                  << ", fewer than the plant number " << plantIndex + 1 << "\n";
      return false;
    default:
      break;
  }

  const std::string Name = model.descriptions.front().name;
  plant = std::make_unique<Plant>(model);
  // The plant takes the model over whatever the verdict: one whose channels are incomplete keeps
  // those before the failing channel and prints nothing.
  const bool complete = plant->parse();
  assert(complete == (verdict.fault != PlantFault::noChannel &&
                      verdict.fault != PlantFault::channelWithoutPoint));
  static_cast<void>(complete);
  switch (verdict.fault) {
    case PlantFault::noChannel:
    case PlantFault::channelWithoutPoint:
      errorStream << "Fatal error: parsing of " << Name << " failed\n";
      return false;
    case PlantFault::packetTooLarge:
      // A packet's length field is a 32-bit signed number, and a plant whose full packet would
      // not fit in it cannot be emulated.
      errorStream << "Fatal error: plant " << Name
                  << " is too large: a packet of all its points would exceed 2147483647 bytes\n";
      return false;
    default:
      break;
  }
  trace("Json OK");
  return true;
}

}  // namespace velquor
