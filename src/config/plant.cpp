#include "config/plant.h"

#include <iostream>
#include <utility>
#include <vector>

namespace velquor {

Plant::Plant(const Json& description)
    : description(&description),
      kinds{{"Temperature", id},  {"Pressure", id},   {"Concentration", ii},
            {"Viscosity", id},    {"Turbidity", id},  {"Level", ii},
            {"Conductivity", id}, {"Flow speed", id}, {"Quantity", ii},
            {"Volume", ii},       {"pH", id}} {}

std::int32_t Plant::widthOf(const std::string& type) const {
  const auto row = kinds.find(type);
  return row == kinds.end() ? id : row->second;
}

bool Plant::parse() {
  const Json channelsJson = (*description)["Channels"];
  const std::vector<Json> channelsArray = channelsJson.arrayItems();
  if (channelsArray.empty()) return false;

  auto posBeforeChannel = channels.before_begin();
  for (std::size_t i = 0; i < channelsArray.size(); ++i) {
    std::string channelName = channelsArray[i]["Name"].stringValue();
    channelName.resize(packetNameLength(channelName));
    Channel currentChannel(std::move(channelName));

    const std::vector<Json> pointsArray = channelsArray[i]["Points"].arrayItems();
    if (pointsArray.empty()) return false;

    auto posBeforePoint = currentChannel.points.before_begin();
    for (const Json& pointJson : pointsArray) {
      Point currentPoint;
      currentPoint.name = pointJson["Name"].stringValue();
      currentPoint.type = pointJson["Type"].stringValue();
      currentPoint.min = pointJson["Min"].numberValue();
      currentPoint.max = pointJson["Max"].numberValue();
      currentPoint.fresh = false;
      posBeforePoint = currentChannel.points.insert_after(posBeforePoint, std::move(currentPoint));
    }
    posBeforeChannel = channels.insert_after(posBeforeChannel, std::move(currentChannel));
  }

  std::cout << std::endl;
  std::cout << "Plant parsing results:" << std::endl;
  for (const Channel& channel : channels) {
    std::cout << "Channel " << channel.name << ":" << std::endl;
    for (const Point& point : channel.points) {
      std::cout << point.name << " " << point.type << "  " << point.min << " " << point.max
                << std::endl;
    }
  }
  std::cout << std::endl;
  return true;
}

std::size_t packetNameLength(const std::string& name) {
  const auto nul = name.find('\0');
  return nul == std::string::npos ? name.size() : nul;
}

}  // namespace velquor
