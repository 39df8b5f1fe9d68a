// Plant descriptions for loggers: the channels and points of a plant as a configuration file
// describes them, read with the module's own rules, and the value width each point's type gives
// in a packet.
//
// A PlantDescription keeps its names as the module's own model does: every name back to back in
// one buffer, every point a row of flat tables, every type text once. A million points cost
// about what their names and four numbers take, not a string and a node each. Its channels and
// points are seen through small view values (ChannelView, PointView) whose accessors return
// std::string_view into the description:
//
//   for (const velquor::ChannelView channel : description.getChannels()) {
//     for (const velquor::PointView point : channel.getPoints()) {
//       std::cout << channel.getName() << ' ' << point.getName() << ' ' << point.getType();
//     }
//   }
//
// A view, and every text it returns, is valid while its description lives and gains no channel
// or point; it is a value to pass by copy, not to keep beyond that.
//
// Errors: every function here, and the whole host side (include/velquor/), reports a failure by
// throwing an exception derived from std::runtime_error whose what() is one line without a line
// end; a call that returns has succeeded. Allocation failures propagate as std::bad_alloc.
//
// Thread safety: the functions keep no state; any number of threads may call them at once. A
// description that no thread changes may be read by any number of threads.
//
// This header needs only the standard library and compiles as C++17 and later.
#ifndef VELQUOR_PLANT_DESCRIPTION_H_
#define VELQUOR_PLANT_DESCRIPTION_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velquor/host_export.h"

namespace velquor {

class PlantDescription;
struct PlantDescriptionTables;

// The channels of a description, or the points of a channel, in description order: a range of
// View values made as they are asked for, for range-for and indexing.
template <typename View>
class ViewRange {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = View;

    View operator*() const { return View(plant, first + index, index); }
    Iterator& operator++() {
      ++index;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index == b.index; }
    friend bool operator!=(const Iterator& a, const Iterator& b) { return a.index != b.index; }

   private:
    friend class ViewRange;
    Iterator(const PlantDescription* plant, std::size_t first, std::size_t index)
        : plant(plant), first(first), index(index) {}

    const PlantDescription* plant;
    std::size_t first;
    std::size_t index;
  };

  Iterator begin() const { return Iterator(plant, first, 0); }
  Iterator end() const { return Iterator(plant, first, count); }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  // index < size().
  View operator[](std::size_t index) const { return View(plant, first + index, index); }

 private:
  friend class PlantDescription;
  friend class ChannelView;
  ViewRange(const PlantDescription* plant, std::size_t first, std::size_t count)
      : plant(plant), first(first), count(count) {}

  const PlantDescription* plant;
  std::size_t first;  // the entry of the first view in the description's tables
  std::size_t count;
};

// One point of a description.
class PointView {
 public:
  // The point's "Name", whole; a packet carries it up to its first NUL.
  std::string_view getName() const;
  // The point's "Type".
  std::string_view getType() const;
  double getMin() const;
  double getMax() const;
  // Its place in its channel, from 0.
  std::size_t getIndex() const { return index; }

 private:
  friend class ViewRange<PointView>;
  friend class ChannelView;
  PointView(const PlantDescription* plant, std::size_t point, std::size_t index)
      : plant(plant), point(point), index(index) {}

  const PlantDescription* plant;
  std::size_t point;  // in the description's point tables
  std::size_t index;
};

// One channel of a description.
class ChannelView {
 public:
  // The channel's "Name" (read from a file: up to its first NUL, as the module keeps it).
  std::string_view getName() const;
  // Its place in the description, from 0.
  std::size_t getIndex() const { return channel; }
  std::size_t getPointCount() const;
  // index < getPointCount().
  PointView getPoint(std::size_t index) const;
  ViewRange<PointView> getPoints() const;

 private:
  friend class ViewRange<ChannelView>;
  friend class PlantDescription;
  ChannelView(const PlantDescription* plant, std::size_t channel, std::size_t)
      : plant(plant), channel(channel) {}

  const PlantDescription* plant;
  std::size_t channel;
};

// A plant's description: its name, its channels in order and each channel's points in order.
// Read from a configuration (readPlantDescription, loadPlantDescription) or a capture, or built
// by hand a channel and its points at a time:
//
//   velquor::PlantDescription plant("Boiler house");
//   plant.addChannel("Boiler 1");
//   plant.addPoint("TI-101 Water outlet", "Temperature", 60.0, 120.5);
//   plant.addPoint("LI-102 Drum level", "Level", 0.0, 100.0);
//
// A value: copies are independent.
class VELQUOR_HOST_API PlantDescription {
 public:
  PlantDescription() = default;
  explicit PlantDescription(std::string_view name) : name(name) {}

  // The description's "Name".
  std::string_view getName() const { return name; }
  std::size_t getChannelCount() const { return channels.size(); }
  // Every channel's points together.
  std::size_t getPointCount() const { return pointTypes.size(); }
  // index < getChannelCount().
  ChannelView getChannel(std::size_t index) const { return ChannelView(this, index, index); }
  ViewRange<ChannelView> getChannels() const {
    return ViewRange<ChannelView>(this, 0, channels.size());
  }

  // Appends a channel without points; its name is kept whole, NULs included. Throws
  // std::length_error when the names would pass the 4 GiB that one description holds.
  void addChannel(std::string_view channelName);
  // Appends a point to the last channel. Throws std::logic_error when there is no channel yet,
  // and std::length_error when the names would pass the 4 GiB that one description holds.
  void addPoint(std::string_view pointName, std::string_view type, double min, double max);

 private:
  friend class ChannelView;
  friend class PointView;
  friend struct PlantDescriptionTables;  // how the library's readers fill and read the tables

  // The flat tables. Channel c's name is channelNames[nameBegin, nameEnd) and its points are
  // [firstPoint, endPoint); point i's name ends at pointNameEnds[i] and begins where point
  // i - 1's ends (point 0's at 0); its type is typeNames[pointTypes[i]].
  struct Channel {
    std::uint32_t nameBegin = 0;
    std::uint32_t nameEnd = 0;
    std::uint32_t firstPoint = 0;
    std::uint32_t endPoint = 0;
  };

  std::string name;
  std::string channelNames;
  std::vector<Channel> channels;
  std::string pointNames;
  std::vector<std::uint32_t> pointNameEnds;
  std::vector<std::uint32_t> pointTypes;
  std::vector<double> pointMins;
  std::vector<double> pointMaxes;
  std::vector<std::string> typeNames;
};

inline std::string_view PointView::getName() const {
  const std::size_t begin = point == 0 ? 0 : plant->pointNameEnds[point - 1];
  return std::string_view(plant->pointNames).substr(begin, plant->pointNameEnds[point] - begin);
}

inline std::string_view PointView::getType() const {
  return plant->typeNames[plant->pointTypes[point]];
}

inline double PointView::getMin() const { return plant->pointMins[point]; }

inline double PointView::getMax() const { return plant->pointMaxes[point]; }

inline std::string_view ChannelView::getName() const {
  const PlantDescription::Channel& entry = plant->channels[channel];
  return std::string_view(plant->channelNames)
      .substr(entry.nameBegin, entry.nameEnd - entry.nameBegin);
}

inline std::size_t ChannelView::getPointCount() const {
  const PlantDescription::Channel& entry = plant->channels[channel];
  return entry.endPoint - entry.firstPoint;
}

inline PointView ChannelView::getPoint(std::size_t index) const {
  return PointView(plant, plant->channels[channel].firstPoint + index, index);
}

inline ViewRange<PointView> ChannelView::getPoints() const {
  return ViewRange<PointView>(plant, plant->channels[channel].firstPoint, getPointCount());
}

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

// readConfiguration for a host that asks only how many plants the text declares: the same
// numberOfPlants and numberOfPlantsText and the same errors, descriptions left empty. What it
// holds does not grow with the descriptions.
VELQUOR_HOST_API PlantsConfiguration readDeclaredPlants(std::string_view text);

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

// readPlantDescription over the content of the file fileName, with readConfigurationFile's
// refusals. The file is read in pieces as the module reads it, so what the call holds is the
// description, not the text; only a file that is not JSON is read whole again, to say where.
// For such a file the ConfigurationSyntaxError's what() is its describeAt(fileName).
VELQUOR_HOST_API PlantDescription loadPlantDescription(const std::string& fileName,
                                                       std::int32_t plantNumber);

}  // namespace velquor

#endif  // VELQUOR_PLANT_DESCRIPTION_H_
