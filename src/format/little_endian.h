// The little-endian byte codec of every byte layout the system writes and reads: the measurement
// packet (wire_format.h) and the capture file (velquor/capture.h). Unsigned and two's-complement
// integers of 32 and 64 bits and IEEE 754 doubles, least significant byte first, at any
// alignment.
//
// Header-only, pure functions: no state, safe from any thread.
#ifndef VELQUOR_FORMAT_LITTLE_ENDIAN_H_
#define VELQUOR_FORMAT_LITTLE_ENDIAN_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace velquor {

// Stores return the byte after the field; at must have room for it.
template <typename Unsigned>
inline unsigned char* storeLittleEndian(unsigned char* at, Unsigned number) {
  static_assert(std::is_unsigned_v<Unsigned>);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &number, sizeof number);
  } else {
    for (std::size_t byte = 0; byte < sizeof number; ++byte) {
      at[byte] = static_cast<unsigned char>(number >> (8 * byte));
    }
  }
  return at + sizeof number;
}

inline unsigned char* storeUint32(unsigned char* at, std::uint32_t number) {
  return storeLittleEndian(at, number);
}

inline unsigned char* storeUint64(unsigned char* at, std::uint64_t number) {
  return storeLittleEndian(at, number);
}

// Two's complement, as the packet's and the capture's signed fields are.
inline unsigned char* storeInt32(unsigned char* at, std::int32_t number) {
  return storeUint32(at, static_cast<std::uint32_t>(number));
}

inline unsigned char* storeDouble(unsigned char* at, double number) {
  static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);
  return storeUint64(at, std::bit_cast<std::uint64_t>(number));
}

inline std::uint32_t loadUint32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

inline std::uint64_t loadUint64(const unsigned char* at) {
  std::uint64_t bits = 0;
  for (int byte = 7; byte >= 0; --byte) bits = bits << 8 | at[byte];
  return bits;
}

inline std::int32_t loadInt32(const unsigned char* at) {
  return static_cast<std::int32_t>(loadUint32(at));
}

inline double loadDouble(const unsigned char* at) {
  static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);
  return std::bit_cast<double>(loadUint64(at));
}

}  // namespace velquor

#endif  // VELQUOR_FORMAT_LITTLE_ENDIAN_H_
