// The boiler: a plant of one channel whose two points, a real and an integer, have ranges of one
// value each, so that every packet built from it is one of three literal byte strings. A random
// build selects nothing with chance 5/8 (the channel with chance 1/2, then each point with 1/2).
#ifndef VELQUOR_TESTS_SUPPORT_BOILER_PLANT_H_
#define VELQUOR_TESTS_SUPPORT_BOILER_PLANT_H_

#include <gmock/gmock.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::testing {

// An item of "Descriptions".
inline constexpr std::string_view kBoilerDescription =
    R"({"Name": "Test", "Channels": [{"Name": "Boiler", "Points": [
    {"Name": "T1", "Type": "Temperature", "Min": 21.5, "Max": 21.5},
    {"Name": "L1", "Type": "Level", "Min": 57, "Max": 57}]}]})";

// A configuration file's text with these plant descriptions, in this order.
inline std::string configurationOf(std::initializer_list<std::string_view> descriptions) {
  std::string text = R"({"Plants": {"Number of plants": )" + std::to_string(descriptions.size()) +
                     R"(, "Descriptions": [)";
  const char* separator = "";
  for (const std::string_view description : descriptions) {
    text.append(separator).append(description);
    separator = ", ";
  }
  return text + "]}}";
}

// Every channel and point.
inline const std::vector<unsigned char> kBoilerFullPacket = {
    0x25, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 'B',
    'o',  'i',  'l',  'e',  'r',  0x00, 'T',  '1',  0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x80, 0x35, 0x40, 'L',  '1',  0x00, 0x39, 0x00, 0x00, 0x00};
// The real point alone.
inline const std::vector<unsigned char> kBoilerT1Packet = {
    0x1E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'B',  'o',  'i',
    'l',  'e',  'r',  0x00, 'T',  '1',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x35, 0x40};
// The integer point alone.
inline const std::vector<unsigned char> kBoilerL1Packet = {
    0x1A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'B',
    'o',  'i',  'l',  'e',  'r',  0x00, 'L',  '1',  0x00, 0x39, 0x00, 0x00, 0x00};

inline auto isABoilerPacket() {
  return ::testing::AnyOf(::testing::Eq(kBoilerFullPacket), ::testing::Eq(kBoilerT1Packet),
                          ::testing::Eq(kBoilerL1Packet));
}

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_SUPPORT_BOILER_PLANT_H_
