// The little-endian byte codec of the measurement packet (wire_format.h): 32-bit integers and
// IEEE 754 doubles, least significant byte first, at any alignment.
//
// Header-only, pure functions: no state, safe from any thread.
#ifndef VELQUOR_FORMAT_LITTLE_ENDIAN_H_
#define VELQUOR_FORMAT_LITTLE_ENDIAN_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace velquor {

// Stores return the byte after the field; at must have room for it.
inline unsigned char* storeInt32(unsigned char* at, std::int32_t number) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &number, 4);
  } else {
    const auto bits = static_cast<std::uint32_t>(number);
    at[0] = static_cast<unsigned char>(bits);
    at[1] = static_cast<unsigned char>(bits >> 8);
    at[2] = static_cast<unsigned char>(bits >> 16);
    at[3] = static_cast<unsigned char>(bits >> 24);
  }
  return at + 4;
}

inline unsigned char* storeDouble(unsigned char* at, double number) {
  static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &number, 8);
  } else {
    const auto bits = std::bit_cast<std::uint64_t>(number);
    for (int byte = 0; byte < 8; ++byte) {
      at[byte] = static_cast<unsigned char>(bits >> (8 * byte));
    }
  }
  return at + 8;
}

inline std::int32_t loadInt32(const unsigned char* at) {
  const std::uint32_t bits =
      static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
      static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
  return static_cast<std::int32_t>(bits);
}

inline double loadDouble(const unsigned char* at) {
  static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);
  std::uint64_t bits = 0;
  for (int byte = 7; byte >= 0; --byte) bits = bits << 8 | at[byte];
  return std::bit_cast<double>(bits);
}

}  // namespace velquor

#endif  // VELQUOR_FORMAT_LITTLE_ENDIAN_H_
