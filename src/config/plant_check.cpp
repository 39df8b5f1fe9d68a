/*
 * Judges one plant by tests that stop at the first fault, then adds up the size of a packet
 * carrying every channel and point. The order matters: the front description is read only once one
 * is known to be present, and sizes are summed only when every channel has a point. Plant::parse()
 * uses the same search for an empty channel.
 */
#include "config/plant_check.h"

#include <limits>
#include <vector>

#include "format/wire_format.h"

namespace velquor {

std::size_t firstChannelWithoutPoint(std::span<const ChannelRecord> channels) {
  for (std::size_t c = 0; c < channels.size(); ++c) {
    if (channels[c].firstPoint == channels[c].endPoint) return c;
  }
  return channels.size();
}

PlantVerdict checkPlant(const ConfigurationModel& model, std::int32_t plantIndex) {
  PlantVerdict verdict;
  // Widened: "Number of plants" may be as low as the 32-bit minimum.
  if (static_cast<std::int64_t>(model.numberOfPlants) - 1 < plantIndex) {
    verdict.fault = PlantFault::aboveDeclared;
    return verdict;
  }
  if (model.descriptionCount == 0) {
    verdict.fault = PlantFault::noDescriptions;
    return verdict;
  }
  // The model keeps only the selected description, so the index is compared with the count and the
  // record is then taken from the front.
  if (static_cast<std::size_t>(plantIndex) >= model.descriptionCount ||
      model.descriptions.empty()) {
    verdict.fault = PlantFault::beyondDescriptions;
    return verdict;
  }

  const DescriptionRecord& description = model.descriptions.front();
  const std::span<const ChannelRecord> channels(model.channels.data() + description.firstChannel,
                                                description.endChannel - description.firstChannel);
  if (channels.empty()) {
    verdict.fault = PlantFault::noChannel;
    return verdict;
  }
  verdict.channel = firstChannelWithoutPoint(channels);
  if (verdict.channel < channels.size()) {
    verdict.fault = PlantFault::channelWithoutPoint;
    return verdict;
  }

  // Types repeat; each distinct text is looked up in the kinds table once.
  std::vector<std::int32_t> widths(model.typeNames.size());
  for (std::size_t t = 0; t < widths.size(); ++t) widths[t] = kindWidth(model.typeNames[t]);
  // Summed in 64 bits, so a total past the 32-bit limit is seen instead of overflowing.
  std::int64_t size = kPacketHeaderSize;
  for (const ChannelRecord& channel : channels) {
    size += channelRecordSize(channel.nameEnd - channel.nameBegin);
    for (std::uint32_t i = channel.firstPoint; i < channel.endPoint; ++i) {
      // A point's name counts only up to its first NUL, as in resolveLayout().
      size += pointRecordSize(static_cast<std::int64_t>(packetName(model.points.name(i)).size()),
                              widths[model.points.types[i]]);
    }
  }
  verdict.fullPacketSize = size;
  // A total of exactly 2147483647 passes; a larger one stays in the verdict beside the fault.
  if (size > std::numeric_limits<std::int32_t>::max()) verdict.fault = PlantFault::packetTooLarge;
  return verdict;
}

}  // namespace velquor
