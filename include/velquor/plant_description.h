// Plant descriptions for loggers: the channels and points of a plant as a configuration file
// describes them, read with the module's own rules, and the value width each point's type gives
// in a packet.
//
// Thread safety: the functions keep no state; any number of threads may call them at once.
//
// This header needs only the standard library and compiles as C++17 and later.
#ifndef VELQUOR_PLANT_DESCRIPTION_H_
#define VELQUOR_PLANT_DESCRIPTION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velquor/host_export.h"

namespace velquor {

struct PointDescription {
  std::string name;  // the point's "Name", whole; a packet carries it up to its first NUL
  std::string type;  // the point's "Type"
  double min = 0.0;
  double max = 0.0;
};

struct ChannelDescription {
  std::string name;  // the channel's "Name" up to its first NUL, as the module keeps it
  std::vector<PointDescription> points;
};

struct PlantDescription {
  std::string name;  // the description's "Name"
  std::vector<ChannelDescription> channels;
};

// A configuration file as the module reads it: lenient, so a missing member reads as empty,
// a non-number as 0 and a non-string as the empty text.
struct PlantsConfiguration {
  std::int32_t numberOfPlants = 0;             // "Number of plants", truncated to an integer
  std::vector<PlantDescription> descriptions;  // every entry of "Descriptions", in file order
};

// The width in bytes that a packet gives a value of this type: 4 for the four integer types,
// 8 for the seven real types and for any other text (the module emulates those as reals).
VELQUOR_HOST_API std::int32_t valueWidth(std::string_view type);

// True for the eleven type names the module knows. Names compare byte for byte, so "pH" is one
// and "PH" is not.
VELQUOR_HOST_API bool isKnownType(std::string_view type);

// Reads configuration text. Returns false, with error set to one line, only when the text is not
// JSON as the module accepts it; channels without points are kept as they are.
VELQUOR_HOST_API bool readConfiguration(std::string_view text, PlantsConfiguration& configuration,
                                        std::string& error);

// Reads the description of plant plantNumber (1 to 10) from configuration text and checks it
// as the module's preparation does: the number within "Number of plants" and "Descriptions",
// at least one channel, at least one point in every channel. On failure returns false and sets
// error to one line without a line end; description is then left in no particular state.
VELQUOR_HOST_API bool readPlantDescription(std::string_view text, std::int32_t plantNumber,
                                           PlantDescription& description, std::string& error);

// readPlantDescription over the whole content of a file.
VELQUOR_HOST_API bool loadPlantDescription(const std::string& fileName, std::int32_t plantNumber,
                                           PlantDescription& description, std::string& error);

}  // namespace velquor

#endif  // VELQUOR_PLANT_DESCRIPTION_H_
