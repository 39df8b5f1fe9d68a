// Plant descriptions for loggers: the channels and points of a plant as a configuration file
// describes them, read with the module's own rules, and the value width each point's type gives
// in a packet.
//
// Errors: every function here, and the whole host side (include/velquor/), reports a failure by
// throwing an exception derived from std::runtime_error whose what() is one line without a line
// end; a call that returns has succeeded. Allocation failures propagate as std::bad_alloc.
//
// Thread safety: the functions keep no state; any number of threads may call them at once.
//
// This header needs only the standard library and compiles as C++17 and later.
#ifndef VELQUOR_PLANT_DESCRIPTION_H_
#define VELQUOR_PLANT_DESCRIPTION_H_

#include <cstddef>
#include <cstdint>
#include <stdexcept>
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
  std::int32_t numberOfPlants = 0;  // "Number of plants", truncated and clamped to 32 bits
  // "Number of plants" as the file writes it, not clamped: an integer in its digits ("2147483648"
  // for 2^31), a real in the shortest form that reads back as the same double ("2.5"); empty when
  // the member is missing or not a number.
  std::string numberOfPlantsText;
  std::vector<PlantDescription> descriptions;  // every entry of "Descriptions", in file order
};

// Thrown by the functions below. what() is one line without a line end that names the cause
// (with the file's path and the system's reason for a file that cannot be read).
class VELQUOR_HOST_API ConfigurationError : public std::runtime_error {
 public:
  explicit ConfigurationError(const std::string& what);
  ~ConfigurationError() override;
};

// Thrown for text that is not JSON as the module reads it. what() is the reader's one line; the
// position is that of the first byte the module's reader cannot go on with (for a text that ends
// too early, the place after its last value byte): line and column count from 1, the column in
// bytes.
class VELQUOR_HOST_API ConfigurationSyntaxError : public ConfigurationError {
 public:
  ConfigurationSyntaxError(const std::string& what, std::size_t line, std::size_t column,
                           std::string reason);
  ~ConfigurationSyntaxError() override;

  std::size_t getLine() const { return line; }
  std::size_t getColumn() const { return column; }
  // What is found there, one line: "a comma before ']' (JSON has no trailing commas)", "text
  // after the root value", "the text ends inside a value", ...
  const std::string& getReason() const { return reason; }
  // "PATH:LINE:COLUMN: REASON", the form compilers use, for the file the text was read from.
  std::string describeAt(const std::string& path) const;

 private:
  std::size_t line;
  std::size_t column;
  std::string reason;
};

// Why readPlantDescription refuses a plant, in the order of the module's preparation checks.
enum class PlantRefusal {
  numberOutOfRange,     // the plant number is not 1 to 10
  aboveDeclared,        // it is above "Number of plants"
  noDescription,        // "Descriptions" has no entry for it
  noChannel,            // its description has no channel
  channelWithoutPoint,  // one of its channels has no point
  packetTooLarge,       // a packet of all its points would pass the 32-bit length field
};

// Thrown by readPlantDescription and loadPlantDescription for a plant of valid JSON text that the
// module's preparation refuses; what() names the plant and the check.
class VELQUOR_HOST_API PlantRefusedError : public ConfigurationError {
 public:
  PlantRefusedError(const std::string& what, PlantRefusal refusal);
  ~PlantRefusedError() override;

  PlantRefusal getRefusal() const { return refusal; }

 private:
  PlantRefusal refusal;
};

// The width in bytes that a packet gives a value of this type: 4 for the four integer types,
// 8 for the seven real types and for any other text (the module emulates those as reals).
VELQUOR_HOST_API std::int32_t valueWidth(std::string_view type);

// True for the eleven type names the module knows. Names compare byte for byte, so "pH" is one
// and "PH" is not.
VELQUOR_HOST_API bool isKnownType(std::string_view type);

// Reads configuration text up to its first NUL, as the module does. Throws
// ConfigurationSyntaxError only when the text is not JSON as the module accepts it; channels
// without points are kept as they are.
VELQUOR_HOST_API PlantsConfiguration readConfiguration(std::string_view text);

// Reads the description of plant plantNumber (1 to 10) from configuration text and checks it
// as the module's preparation does: the number within "Number of plants" and "Descriptions",
// at least one channel, at least one point in every channel, a full packet within 32 bits.
// Throws PlantRefusedError naming the first check that fails, ConfigurationSyntaxError for text
// that is not JSON.
VELQUOR_HOST_API PlantDescription readPlantDescription(std::string_view text,
                                                       std::int32_t plantNumber);

// The whole content of the file at path. Refuses, before reading anything, a path that is not a
// regular file (a folder, a FIFO, a device, a socket), so that a call never blocks on a FIFO or
// reads a device without end, and a file of 2 GiB or more, which the module refuses too; reads a
// regular file by the size the system gives it. Throws ConfigurationError: "cannot read
// configuration file PATH: REASON", REASON the system's ("No such file or directory", "Permission
// denied"), "is not a regular file (a FIFO)" or "File too large (2 GiB or more)". A relative path
// that is not found says where it was looked for: "No such file or directory (looked for in the
// current directory, DIRECTORY)".
VELQUOR_HOST_API std::string readConfigurationFile(const std::string& path);

// readPlantDescription over readConfigurationFile(fileName). For a file that is not JSON the
// ConfigurationSyntaxError's what() is its describeAt(fileName).
VELQUOR_HOST_API PlantDescription loadPlantDescription(const std::string& fileName,
                                                       std::int32_t plantNumber);

}  // namespace velquor

#endif  // VELQUOR_PLANT_DESCRIPTION_H_
