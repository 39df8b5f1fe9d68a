// PlantDescription's tables: how a description grows a channel and a point at a time, and how
// the configuration reader's model becomes one. Needs nothing but the standard library and the
// model's header, so that the replay module, which reads captures, compiles it in as well.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/plant_description_tables.h"

namespace velquor {

namespace {

// Offsets into a description's tables are 32-bit, as in the module's model; a file the module
// reads (under 2 GiB) never comes near.
constexpr std::size_t kLargestTable = std::numeric_limits<std::uint32_t>::max();

std::uint32_t offset(std::size_t size) { return static_cast<std::uint32_t>(size); }

// Throws when a table of a description would grow past its 32-bit offsets.
void checkRoom(std::size_t size, std::size_t added) {
  if (added > kLargestTable - size) {
    throw std::length_error(
        "a plant description holds at most 4294967295 bytes of names and as many points");
  }
}

// How many of the first types internType compares in turn.
constexpr std::size_t kTypesScanned = 16;

}  // namespace

void PlantDescription::addChannel(std::string_view channelName) {
  checkRoom(channelNames.size(), channelName.size());
  checkRoom(channels.size(), 1);
  Channel channel;
  channel.nameBegin = offset(channelNames.size());
  channelNames.append(channelName);
  channel.nameEnd = offset(channelNames.size());
  channel.firstPoint = offset(pointTypes.size());
  channel.endPoint = channel.firstPoint;
  channels.push_back(channel);
}

void PlantDescription::addPoint(std::string_view pointName, std::string_view type, double min,
                                double max) {
  if (channels.empty()) throw std::logic_error("a point is added to a channel: add one first");
  PlantDescriptionTables::addPoint(*this, pointName,
                                   PlantDescriptionTables::internType(*this, type), min, max);
}

std::uint32_t PlantDescriptionTables::internType(PlantDescription& plant, std::string_view type) {
  const std::vector<std::string>& types = plant.typeNames;
  const std::size_t scanned = std::min(types.size(), kTypesScanned);
  for (std::size_t row = 0; row < scanned; ++row) {
    if (types[row] == type) return offset(row);
  }
  // A description of many types repeats a later one at most as often as it changes type.
  if (types.size() > kTypesScanned && types.back() == type) return offset(types.size() - 1);
  return addType(plant, type);
}

std::uint32_t PlantDescriptionTables::addType(PlantDescription& plant, std::string_view type) {
  checkRoom(plant.typeNames.size(), 1);
  plant.typeNames.emplace_back(type);
  return offset(plant.typeNames.size() - 1);
}

void PlantDescriptionTables::addPoint(PlantDescription& plant, std::string_view name,
                                      std::uint32_t typeRow, double min, double max) {
  checkRoom(plant.pointNames.size(), name.size());
  checkRoom(plant.pointTypes.size(), 1);
  plant.pointNames.append(name);
  plant.pointNameEnds.push_back(offset(plant.pointNames.size()));
  plant.pointTypes.push_back(typeRow);
  plant.pointMins.push_back(min);
  plant.pointMaxes.push_back(max);
  plant.channels.back().endPoint = offset(plant.pointTypes.size());
}

PlantDescription PlantDescriptionTables::fromModel(ConfigurationModel& model,
                                                   DescriptionRecord& record) {
  PlantDescription plant(record.name);
  if (record.firstChannel == record.endChannel) return plant;
  const ChannelRecord& firstChannel = model.channels[record.firstChannel];
  const ChannelRecord& lastChannel = model.channels[record.endChannel - 1];
  const std::uint32_t nameBase = firstChannel.nameBegin;
  const std::uint32_t pointBase = firstChannel.firstPoint;
  plant.channels.reserve(record.endChannel - record.firstChannel);
  for (std::uint32_t c = record.firstChannel; c < record.endChannel; ++c) {
    const ChannelRecord& channel = model.channels[c];
    plant.channels.push_back({channel.nameBegin - nameBase, channel.nameEnd - nameBase,
                              channel.firstPoint - pointBase, channel.endPoint - pointBase});
  }

  PointTable& points = model.points;
  const bool alone = model.descriptions.size() == 1 && record.firstChannel == 0 &&
                     record.endChannel == model.channels.size() && pointBase == 0 &&
                     lastChannel.endPoint == points.size() && nameBase == 0 &&
                     lastChannel.nameEnd == model.channelNames.size();
  if (alone) {
    plant.channelNames = std::move(model.channelNames);
    plant.pointNames = std::move(points.names);
    plant.pointNameEnds = std::move(points.nameEnds);
    plant.pointTypes = std::move(points.types);
    plant.pointMins = std::move(points.min);
    plant.pointMaxes = std::move(points.max);
    plant.typeNames = std::move(model.typeNames);
    return plant;
  }

  plant.channelNames.assign(model.channelNames, nameBase, lastChannel.nameEnd - nameBase);
  const std::uint32_t pointEnd = lastChannel.endPoint;
  const std::uint32_t textBase = pointBase == 0 ? 0 : points.nameEnds[pointBase - 1];
  const std::uint32_t textEnd = pointEnd == 0 ? 0 : points.nameEnds[pointEnd - 1];
  plant.pointNames.assign(points.names, textBase, textEnd - textBase);
  plant.pointNameEnds.reserve(pointEnd - pointBase);
  plant.pointTypes.reserve(pointEnd - pointBase);
  constexpr std::uint32_t kUnused = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> rowOf(model.typeNames.size(), kUnused);
  for (std::uint32_t i = pointBase; i < pointEnd; ++i) {
    plant.pointNameEnds.push_back(points.nameEnds[i] - textBase);
    std::uint32_t& row = rowOf[points.types[i]];
    if (row == kUnused) row = addType(plant, model.typeNames[points.types[i]]);
    plant.pointTypes.push_back(row);
  }
  plant.pointMins.assign(points.min.begin() + pointBase, points.min.begin() + pointEnd);
  plant.pointMaxes.assign(points.max.begin() + pointBase, points.max.begin() + pointEnd);
  return plant;
}

}  // namespace velquor
