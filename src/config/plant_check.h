// The check of one plant of a configuration by the module's preparation rules, as a verdict: the
// Controller turns it into the module's failure lines, the host side (readPlantDescription) into
// its own. The checks, in the order the preparation makes them:
//   1. the plant number within "Number of plants";
//   2. "Descriptions" an array with an entry for the plant;
//   3. the description with at least one channel, and every channel with at least one point;
//   4. a packet of every channel and point within the 32-bit length field.
//
// Pure functions over a ConfigurationModel; any thread.
#ifndef VELQUOR_CONFIG_PLANT_CHECK_H_
#define VELQUOR_CONFIG_PLANT_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "config/configuration_model.h"

namespace velquor {

enum class PlantFault : std::uint8_t {
  none,
  aboveDeclared,        // the plant number is above "Number of plants"
  noDescriptions,       // "Descriptions" is missing, no array or empty
  beyondDescriptions,   // "Descriptions" has entries, but none for the plant
  noChannel,            // the description's "Channels" is missing, no array or empty
  channelWithoutPoint,  // a channel's "Points" is missing, no array or empty
  packetTooLarge,       // a packet of every channel and point would pass 2^31 - 1 bytes
};

struct PlantVerdict {
  PlantFault fault = PlantFault::none;
  // channelWithoutPoint: the index, in the description, of the first channel without a point.
  std::size_t channel = 0;
  // The bytes of a packet of every channel and point, once every channel has a point; else 0.
  std::int64_t fullPacketSize = 0;
};

// model: read keeping only the description of plantIndex (plant number - 1, at least 0).
PlantVerdict checkPlant(const ConfigurationModel& model, std::int32_t plantIndex);

// The first channel without a point, or channels.size() when every one has a point.
std::size_t firstChannelWithoutPoint(std::span<const ChannelRecord> channels);

}  // namespace velquor

#endif  // VELQUOR_CONFIG_PLANT_CHECK_H_
