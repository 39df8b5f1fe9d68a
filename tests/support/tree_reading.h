// The configuration read through a whole JSON tree and its lenient lookups, the way the module
// once read it: the oracle that the streaming reader is held to (tests and the reader fuzz
// target). Slow and memory-hungry by design; never linked into the module.
#ifndef VELQUOR_TESTS_SUPPORT_TREE_READING_H_
#define VELQUOR_TESTS_SUPPORT_TREE_READING_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/configuration_model.h"
#include "config/configuration_reader.h"
#include "format/wire_format.h"
#include "support/json_tree.h"

namespace velquor::testing {

namespace tree_detail {

inline std::uint32_t typeIndex(ConfigurationModel& model, const std::string& type) {
  for (std::size_t i = 0; i < model.typeNames.size(); ++i) {
    if (model.typeNames[i] == type) return static_cast<std::uint32_t>(i);
  }
  model.typeNames.push_back(type);
  return static_cast<std::uint32_t>(model.typeNames.size() - 1);
}

inline void appendDescription(ConfigurationModel& model, const Json& plantJson, std::size_t index) {
  DescriptionRecord description;
  description.index = index;
  description.name = plantJson["Name"].stringValue();
  description.firstChannel = static_cast<std::uint32_t>(model.channels.size());
  for (const Json& channelJson : plantJson["Channels"].arrayItems()) {
    ChannelRecord channel;
    const std::string name = channelJson["Name"].stringValue();
    channel.nameBegin = static_cast<std::uint32_t>(model.channelNames.size());
    model.channelNames += name.substr(0, name.find('\0'));
    channel.nameEnd = static_cast<std::uint32_t>(model.channelNames.size());
    channel.firstPoint = static_cast<std::uint32_t>(model.points.size());
    for (const Json& pointJson : channelJson["Points"].arrayItems()) {
      PointTable& points = model.points;
      points.names += pointJson["Name"].stringValue();
      points.nameEnds.push_back(static_cast<std::uint32_t>(points.names.size()));
      points.types.push_back(typeIndex(model, pointJson["Type"].stringValue()));
      points.min.push_back(pointJson["Min"].numberValue());
      points.max.push_back(pointJson["Max"].numberValue());
    }
    channel.endPoint = static_cast<std::uint32_t>(model.points.size());
    model.channels.push_back(channel);
  }
  description.endChannel = static_cast<std::uint32_t>(model.channels.size());
  model.descriptions.push_back(std::move(description));
}

}  // namespace tree_detail

// The same contract as readConfiguration(): the text up to its first NUL, the same verdict, the
// same error text, and on success the same model.
inline bool readConfigurationByTree(
    std::string_view text, ConfigurationModel& model, std::size_t keptDescription,
    ConfigurationReader::Root root = ConfigurationReader::Root::configuration,
    std::string* error = nullptr) {
  model = ConfigurationModel();
  text = text.substr(0, text.find('\0'));
  std::string parseError;
  const Json parsed = Json::parse(text, parseError);
  if (!parseError.empty()) {
    if (error != nullptr) *error = parseError;
    return false;
  }
  if (root == ConfigurationReader::Root::description) {
    model.descriptionCount = 1;
    tree_detail::appendDescription(model, parsed, 0);
    return true;
  }
  const Json plants = parsed["Plants"];
  model.numberOfPlants = plants["Number of plants"].intValue();
  model.numberOfPlantsText = plants["Number of plants"].numberText();
  const std::vector<Json> descriptions = plants["Descriptions"].arrayItems();
  model.descriptionCount = descriptions.size();
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    if (keptDescription == ConfigurationReader::kEveryDescription || i == keptDescription) {
      tree_detail::appendDescription(model, descriptions[i], i);
    }
  }
  return true;
}

// What a Controller's preparation of this file text for plantIndex writes to its error stream,
// decided the way the controller once decided it, over the tree; empty when it succeeds.
inline std::string preparationFailureByTree(std::string_view text, std::int32_t plantIndex) {
  std::string parseFailed = "Fatal error: parsing of configuration file VelquorPlants.txt failed\n";
  text = text.substr(0, text.find('\0'));
  std::string error;
  const Json root = Json::parse(text, error);
  if (!error.empty()) return parseFailed;
  const Json plants = root["Plants"];
  if (static_cast<std::int64_t>(plants["Number of plants"].intValue()) - 1 < plantIndex) {
    return "Command line error: the plant number is illegal\n";
  }
  const std::vector<Json> descriptions = plants["Descriptions"].arrayItems();
  if (descriptions.empty()) return parseFailed;
  if (static_cast<std::size_t>(plantIndex) >= descriptions.size()) {
    std::ostringstream out;
    out << "Fatal error: configuration file VelquorPlants.txt describes " << descriptions.size()
        << (descriptions.size() == 1 ? " plant" : " plants") << ", fewer than the plant number "
        << plantIndex + 1 << "\n";
    return out.str();
  }
  const Json& description = descriptions[static_cast<std::size_t>(plantIndex)];
  const std::string name = description["Name"].stringValue();
  const std::vector<Json> channels = description["Channels"].arrayItems();
  bool complete = !channels.empty();
  for (const Json& channel : channels)
    complete = complete && !channel["Points"].arrayItems().empty();
  if (!complete) return "Fatal error: parsing of " + name + " failed\n";
  std::int64_t fullSize = kPacketHeaderSize;
  for (const Json& channel : channels) {
    fullSize += channelRecordSize(
        static_cast<std::int64_t>(packetName(channel["Name"].stringValue()).size()));
    for (const Json& point : channel["Points"].arrayItems()) {
      fullSize += pointRecordSize(
          static_cast<std::int64_t>(packetName(point["Name"].stringValue()).size()),
          kindWidth(point["Type"].stringValue()) == kIntegerWidth ? kIntegerWidth : kRealWidth);
    }
  }
  if (fullSize > std::numeric_limits<std::int32_t>::max()) {
    return "Fatal error: plant " + name +
           " is too large: a packet of all its points would exceed 2147483647 bytes\n";
  }
  return std::string();
}

// The model as text, every field and range spelled out, for comparing two models in a message.
// Type indices are resolved to their texts, since the two readers may number them differently.
inline std::string describeModel(const ConfigurationModel& model) {
  std::ostringstream out;
  out.precision(17);
  out << "plants " << model.numberOfPlants << " '" << model.numberOfPlantsText << "', descriptions "
      << model.descriptionCount << "\n";
  for (const DescriptionRecord& description : model.descriptions) {
    out << "description " << description.index << " '" << description.name << "' channels ["
        << description.firstChannel << "," << description.endChannel << ")\n";
  }
  for (const ChannelRecord& channel : model.channels) {
    out << "channel '" << model.channelName(channel) << "' points [" << channel.firstPoint << ","
        << channel.endPoint << ")\n";
  }
  const PointTable& points = model.points;
  for (std::size_t i = 0; i < points.size(); ++i) {
    out << "point '" << points.name(i) << "' '" << model.typeNames.at(points.types[i]) << "' "
        << points.min[i] << " " << points.max[i] << "\n";
  }
  return out.str();
}

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_SUPPORT_TREE_READING_H_
