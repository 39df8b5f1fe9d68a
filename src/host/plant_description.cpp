#include "velquor/plant_description.h"

#include <cstddef>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "config/json.h"
#include "format/wire_format.h"
#include "host/text.h"

namespace velquor {

std::int32_t valueWidth(std::string_view type) { return kindWidth(type); }

bool isKnownType(std::string_view type) { return findKind(type) != nullptr; }

bool readConfiguration(std::string_view text, PlantsConfiguration& configuration,
                       std::string& error) {
  // The module reads the file's bytes up to the first NUL.
  text = text.substr(0, text.find('\0'));
  std::string parseError;
  const Json root = Json::parse(text, parseError);
  if (!parseError.empty()) {
    error = "the configuration is not valid JSON: " + parseError;
    return false;
  }
  const Json plants = root["Plants"];
  configuration.numberOfPlants = plants["Number of plants"].intValue();
  configuration.descriptions.clear();
  for (const Json& plantJson : plants["Descriptions"].arrayItems()) {
    PlantDescription plant;
    plant.name = plantJson["Name"].stringValue();
    for (const Json& channelJson : plantJson["Channels"].arrayItems()) {
      ChannelDescription channel;
      channel.name = std::string(packetName(channelJson["Name"].stringValue()));
      for (const Json& pointJson : channelJson["Points"].arrayItems()) {
        PointDescription point;
        point.name = pointJson["Name"].stringValue();
        point.type = pointJson["Type"].stringValue();
        point.min = pointJson["Min"].numberValue();
        point.max = pointJson["Max"].numberValue();
        channel.points.push_back(std::move(point));
      }
      plant.channels.push_back(std::move(channel));
    }
    configuration.descriptions.push_back(std::move(plant));
  }
  error.clear();
  return true;
}

bool readPlantDescription(std::string_view text, std::int32_t plantNumber,
                          PlantDescription& description, std::string& error) {
  if (!isPlantNumberInRange(plantNumber)) {
    error = concat("plant number ", plantNumber, " is outside 1 to 10");
    return false;
  }
  PlantsConfiguration configuration;
  if (!readConfiguration(text, configuration, error)) return false;
  if (configuration.numberOfPlants < plantNumber) {
    error = concat("plant number ", plantNumber, " is above the ", configuration.numberOfPlants,
                   " plants that \"Number of plants\" declares");
    return false;
  }
  const auto index = static_cast<std::size_t>(plantNumber - 1);
  if (index >= configuration.descriptions.size()) {
    error = concat("\"Descriptions\" holds ", configuration.descriptions.size(),
                   " entries, fewer than the plant number ", plantNumber);
    return false;
  }
  PlantDescription& plant = configuration.descriptions[index];
  if (plant.channels.empty()) {
    error = concat("plant ", plantNumber, " ", quoted(plant.name), " has no channel");
    return false;
  }
  // The module refuses a plant whose full packet would not fit its 32-bit length field.
  std::int64_t fullSize = kPacketHeaderSize;
  for (std::size_t i = 0; i < plant.channels.size(); ++i) {
    const ChannelDescription& channel = plant.channels[i];
    if (channel.points.empty()) {
      error = concat("channel ", i + 1, " ", quoted(channel.name), " of plant ", plantNumber, " ",
                     quoted(plant.name), " has no point");
      return false;
    }
    fullSize += channelRecordSize(static_cast<std::int64_t>(channel.name.size()));
    for (const PointDescription& point : channel.points) {
      fullSize += pointRecordSize(static_cast<std::int64_t>(packetName(point.name).size()),
                                  kindWidth(point.type));
    }
  }
  if (fullSize > std::numeric_limits<std::int32_t>::max()) {
    error = concat("plant ", plantNumber, " ", quoted(plant.name),
                   " is too large: a packet of all its points would exceed 2147483647 bytes");
    return false;
  }
  description = std::move(plant);
  return true;
}

bool loadPlantDescription(const std::string& fileName, std::int32_t plantNumber,
                          PlantDescription& description, std::string& error) {
  std::ifstream file(fileName, std::ios::in | std::ios::binary);
  if (!file) {
    error = "cannot open configuration file " + fileName;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    error = "cannot read configuration file " + fileName;
    return false;
  }
  return readPlantDescription(text.str(), plantNumber, description, error);
}

}  // namespace velquor
