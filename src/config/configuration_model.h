// ConfigurationModel: what a configuration file says about its plants, in flat arrays.
//
// The reader (config/configuration_reader.h) fills it in one pass over the text, and the Plant
// then takes the tables of its description over without copying them. Points are rows of
// column arrays in file order, their names back to back in one buffer; a channel is a range of
// points and a description a range of channels. No JSON value and no copy of the text survives
// a read.
//
// Reads follow the lenient rules of the configuration: a member that is missing or of the wrong
// type reads as the empty text or 0, integer and real numbers both as doubles, and of two equal
// keys in one object the later counts.
//
// Invariants: ranges are ordered and within their tables; the points of channel c are
// [channels[c].firstPoint, channels[c].endPoint), their names end at pointNameEnds, and a point's
// name begins where the previous point's ends (at 0 for point 0).
#ifndef VELQUOR_CONFIG_CONFIGURATION_MODEL_H_
#define VELQUOR_CONFIG_CONFIGURATION_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

struct ChannelRecord {
  std::uint32_t nameBegin = 0;  // in channelNames; the "Name" up to its first NUL
  std::uint32_t nameEnd = 0;
  std::uint32_t firstPoint = 0;
  std::uint32_t endPoint = 0;  // == firstPoint for a channel without points
};

struct DescriptionRecord {
  std::size_t index = 0;  // its entry in "Descriptions"
  std::string name;       // its "Name"
  std::uint32_t firstChannel = 0;
  std::uint32_t endChannel = 0;  // == firstChannel for a description without channels
};

struct PointTable {
  std::vector<double> min;
  std::vector<double> max;
  std::vector<std::uint32_t> nameEnds;  // end of each point's name in names
  std::vector<std::uint32_t> types;     // index into ConfigurationModel::typeNames
  std::string names;                    // every point's whole "Name", back to back

  std::size_t size() const { return min.size(); }
  std::string_view name(std::size_t point) const {
    const std::size_t begin = point == 0 ? 0 : nameEnds[point - 1];
    return std::string_view(names).substr(begin, nameEnds[point] - begin);
  }
  void truncate(std::size_t count);
};

struct ConfigurationModel {
  // "Number of plants" inside "Plants", truncated toward zero and clamped to the 32-bit range.
  std::int32_t numberOfPlants = 0;
  // The same number as text, unclamped: an integer that fits 64 bits in its decimal digits, any
  // other number in the shortest form that reads back as the same double; empty for a
  // non-number.
  std::string numberOfPlantsText;
  // Entries of "Descriptions", whether kept or not.
  std::size_t descriptionCount = 0;
  // The descriptions the reader was asked to keep, in file order.
  std::vector<DescriptionRecord> descriptions;
  std::vector<ChannelRecord> channels;
  std::string channelNames;
  PointTable points;
  // Distinct "Type" texts in order of first appearance; points refer to them by index.
  std::vector<std::string> typeNames;

  std::string_view channelName(const ChannelRecord& channel) const {
    return std::string_view(channelNames)
        .substr(channel.nameBegin, channel.nameEnd - channel.nameBegin);
  }
};

inline void PointTable::truncate(std::size_t count) {
  names.resize(count == 0 ? 0 : nameEnds[count - 1]);
  min.resize(count);
  max.resize(count);
  nameEnds.resize(count);
  types.resize(count);
}

}  // namespace velquor

#endif  // VELQUOR_CONFIG_CONFIGURATION_MODEL_H_
