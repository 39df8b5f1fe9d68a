// The keys of a configuration file: in which object each lies, what its value is for and what
// JSON type the module reads it as. The module's reader (config/configuration_reader.cpp) and the
// host's lint (src/host/configuration_lint.cpp) both walk this one table, so that the lint warns
// exactly where the module reads.
//
// Every value of a file is, to the module, one of ConfigurationValue: a member named here, an
// entry of one of its three arrays, the root, or none (never read). A value of another JSON type
// than its row's reads leniently: an object or array as empty, a string as the empty text, a
// number as 0. Keys compare byte for byte.
//
// Header-only and constexpr; no state.
#ifndef VELQUOR_CONFIG_CONFIGURATION_KEYS_H_
#define VELQUOR_CONFIG_CONFIGURATION_KEYS_H_

#include <array>
#include <cstdint>
#include <string_view>

namespace velquor {

enum class ConfigurationValue : std::uint8_t {
  none,  // a value the module never reads
  root,
  plants,            // "Plants"
  numberOfPlants,    // "Plants" -> "Number of plants"
  descriptions,      // "Plants" -> "Descriptions"
  descriptionEntry,  // one plant's description
  descriptionName,
  channels,
  channelEntry,
  channelName,
  points,
  pointEntry,
  pointName,
  pointType,
  pointMin,
  pointMax,
};

enum class JsonType : std::uint8_t { object, array, string, number };

struct ConfigurationKey {
  ConfigurationValue object;  // the object the key is a member of
  std::string_view key;
  ConfigurationValue value;  // what the member's value is
  JsonType type;             // what the module reads it as
};

inline constexpr std::array<ConfigurationKey, 11> kConfigurationKeys{{
    {ConfigurationValue::root, "Plants", ConfigurationValue::plants, JsonType::object},
    // How many plants the file declares: plant numbers 1 to it may be asked for. A whole number;
    // a fraction is truncated, and the result clamped to 32 bits (format/whole_number.h).
    {ConfigurationValue::plants, "Number of plants", ConfigurationValue::numberOfPlants,
     JsonType::number},
    // One description per plant number, the first for plant 1.
    {ConfigurationValue::plants, "Descriptions", ConfigurationValue::descriptions, JsonType::array},
    // The plant's name, used only in the module's failure line.
    {ConfigurationValue::descriptionEntry, "Name", ConfigurationValue::descriptionName,
     JsonType::string},
    {ConfigurationValue::descriptionEntry, "Channels", ConfigurationValue::channels,
     JsonType::array},
    // A packet carries a channel's name up to its first NUL.
    {ConfigurationValue::channelEntry, "Name", ConfigurationValue::channelName, JsonType::string},
    {ConfigurationValue::channelEntry, "Points", ConfigurationValue::points, JsonType::array},
    {ConfigurationValue::pointEntry, "Name", ConfigurationValue::pointName, JsonType::string},
    // One of the eleven kinds of format/wire_format.h; any other text is emulated as a real.
    {ConfigurationValue::pointEntry, "Type", ConfigurationValue::pointType, JsonType::string},
    // The bounds a point's values are drawn between (format/draw_range.h).
    {ConfigurationValue::pointEntry, "Min", ConfigurationValue::pointMin, JsonType::number},
    {ConfigurationValue::pointEntry, "Max", ConfigurationValue::pointMax, JsonType::number},
}};

// What the member key of an object that is object's value is; none for a key the module ignores.
constexpr ConfigurationValue configurationMember(ConfigurationValue object, std::string_view key) {
  for (const ConfigurationKey& row : kConfigurationKeys) {
    if (row.object == object && row.key == key) return row.value;
  }
  return ConfigurationValue::none;
}

// What an entry of the array that is array's value is; none for any other value.
constexpr ConfigurationValue configurationEntry(ConfigurationValue array) {
  switch (array) {
    case ConfigurationValue::descriptions:
      return ConfigurationValue::descriptionEntry;
    case ConfigurationValue::channels:
      return ConfigurationValue::channelEntry;
    case ConfigurationValue::points:
      return ConfigurationValue::pointEntry;
    default:
      return ConfigurationValue::none;
  }
}

// The JSON type the module reads value as: the root and the entries are objects, a member's type
// is its row's. Meaningless for none.
constexpr JsonType configurationType(ConfigurationValue value) {
  for (const ConfigurationKey& row : kConfigurationKeys) {
    if (row.value == value) return row.type;
  }
  return JsonType::object;
}

}  // namespace velquor

#endif  // VELQUOR_CONFIG_CONFIGURATION_KEYS_H_
