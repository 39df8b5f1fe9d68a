// The measurement packet's wire format, and the plant-number range: what the module's encoder
// and worker, the host-side decoder and description reader, and the fuzz targets must agree on.
// Header-only and the lowest layer: it includes nothing of ours outside src/format (the byte codec,
// little_endian.h), so every other folder may use it.
//
// Packet layout, every integer a 32-bit signed little-endian number, every real a little-endian
// IEEE 754 double, no gaps:
//   header   total length (this field included), channel count (at least 1)
//   channel  point count (at least 1), name bytes up to the first NUL, NUL, point records
//   point    name bytes up to the first NUL, NUL, value (4-byte integer or 8-byte double)
// A value's width follows the point's type through the kinds table below; a packet carries no
// type marks.
//
// Everything here is constexpr or a pure function: no state, safe from any thread.
#ifndef VELQUOR_FORMAT_WIRE_FORMAT_H_
#define VELQUOR_FORMAT_WIRE_FORMAT_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/little_endian.h"

namespace velquor {

// The header: total length, then channel count.
constexpr std::int32_t kPacketHeaderSize = 8;
// A channel record's point count, and any other 32-bit field.
constexpr std::int32_t kCountSize = 4;

// Value widths in bytes: a 32-bit integer and a double.
constexpr std::int32_t kIntegerWidth = 4;
constexpr std::int32_t kRealWidth = 8;

// The plant numbers a host may ask for.
constexpr std::int32_t kMinPlantNumber = 1;
constexpr std::int32_t kMaxPlantNumber = 10;

constexpr bool isPlantNumberInRange(std::int32_t plantNumber) {
  return plantNumber >= kMinPlantNumber && plantNumber <= kMaxPlantNumber;
}

struct Kind {
  std::string_view type;  // compared byte for byte: "pH" is a kind, "PH" is not
  std::int32_t width;
};

// The eleven measurement kinds and their value widths, in the order the module has always listed
// them.
constexpr std::array<Kind, 11> kKinds{{
    {"Temperature", kRealWidth},
    {"Pressure", kRealWidth},
    {"Concentration", kIntegerWidth},
    {"Viscosity", kRealWidth},
    {"Turbidity", kRealWidth},
    {"Level", kIntegerWidth},
    {"Conductivity", kRealWidth},
    {"Flow speed", kRealWidth},
    {"Quantity", kIntegerWidth},
    {"Volume", kIntegerWidth},
    {"pH", kRealWidth},
}};

// The row of type, or null for a type outside the eleven.
constexpr const Kind* findKind(std::string_view type) {
  const auto* row =
      std::find_if(kKinds.begin(), kKinds.end(), [type](const Kind& k) { return k.type == type; });
  return row == kKinds.end() ? nullptr : row;
}

// The width a packet gives a value of type: its row's, and a double's for any other text (the
// module emulates those as reals).
constexpr std::int32_t kindWidth(std::string_view type) {
  const Kind* row = findKind(type);
  return row == nullptr ? kRealWidth : row->width;
}

// The bytes of a name that a packet carries: those before its first NUL.
constexpr std::string_view packetName(std::string_view name) {
  return name.substr(0, name.find('\0'));
}

// The size rule. A packet is kPacketHeaderSize plus its channel records plus its point records;
// nameLength is the carried length (packetName's size).
constexpr std::int64_t channelRecordSize(std::int64_t nameLength) {
  return kCountSize + nameLength + 1;
}
constexpr std::int64_t pointRecordSize(std::int64_t nameLength, std::int32_t width) {
  return nameLength + 1 + width;
}

}  // namespace velquor

#endif  // VELQUOR_FORMAT_WIRE_FORMAT_H_
