// The wire format's kinds table, the little-endian fields of the packet and the capture against
// literal bytes, and the rule that makes a number a 32-bit integer, at its edges.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "format/draw_range.h"
#include "format/little_endian.h"
#include "format/whole_number.h"
#include "format/wire_format.h"

namespace velquor {
namespace {

using namespace std::string_literals;

TEST(KindsTest, HoldTheElevenTypesInOrderAndNothingElse) {
  const std::vector<std::pair<std::string, std::int32_t>> expected = {
      {"Temperature", 8},  {"Pressure", 8},   {"Concentration", 4},
      {"Viscosity", 8},    {"Turbidity", 8},  {"Level", 4},
      {"Conductivity", 8}, {"Flow speed", 8}, {"Quantity", 4},
      {"Volume", 4},       {"pH", 8},
  };
  // Rows are copied into owned strings so that one comparison covers names, widths, order and
  // count together: a twelfth kind or two swapped entries in kKinds fails here even if each lookup
  // below still works.
  std::vector<std::pair<std::string, std::int32_t>> rows;
  rows.reserve(kKinds.size());
  for (const Kind& kind : kKinds) rows.emplace_back(std::string(kind.type), kind.width);
  EXPECT_EQ(rows, expected);
  for (const auto& [type, width] : expected) {
    SCOPED_TRACE(type);
    // This has to be an ASSERT, because the next line dereferences the result and a null from
    // findKind would crash the run instead of failing the test.
    ASSERT_NE(findKind(type), nullptr);
    EXPECT_EQ(findKind(type)->type, type);
    EXPECT_EQ(kindWidth(type), width);
  }
  // Names compare byte for byte; any other text is emulated as a real.
  for (const std::string& type : {"temperature"s, "PH"s, "Flow Speed"s, "FlowSpeed"s, "Level "s,
                                  ""s, "level"s, "VOLUME"s, "Level\0"s}) {
    SCOPED_TRACE(type);
    // The s suffix keeps the NUL in "Level\0", so that name has six characters. A lookup that
    // stopped at the NUL, as a C string comparison does, would wrongly find "Level".
    EXPECT_EQ(findKind(type), nullptr);
    EXPECT_EQ(kindWidth(type), kRealWidth);
  }
}

TEST(WireFormatTest, StoresAndLoadsIntegersLittleEndian) {
  // The bytes are written out by hand, least significant first, so the result does not depend on
  // the machine's own byte order. Negative numbers are two's complement: -2 is 0xFFFFFFFE, hence
  // 0xFE first.
  const struct {
    std::int32_t number;
    std::array<unsigned char, 4> bytes;
  } rows[] = {
      {0, {0x00, 0x00, 0x00, 0x00}},
      {1, {0x01, 0x00, 0x00, 0x00}},
      {0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {-2, {0xFE, 0xFF, 0xFF, 0xFF}},
      {std::numeric_limits<std::int32_t>::max(), {0xFF, 0xFF, 0xFF, 0x7F}},
      {std::numeric_limits<std::int32_t>::min(), {0x00, 0x00, 0x00, 0x80}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.number);
    // The field has one guard byte on each side of the four under test. Starting at index 1 also
    // means that the store may not rely on an aligned address.
    std::array<unsigned char, 6> field{};
    field.fill(0xAA);
    // The store returns the address just past what it wrote, here 1 + 4 = 5, which lets a caller
    // chain one field after another.
    EXPECT_EQ(storeInt32(field.data() + 1, row.number), field.data() + 5);
    EXPECT_EQ(field[0], 0xAA) << "nothing written before the field";
    EXPECT_EQ(field[5], 0xAA) << "nothing written after the field";
    EXPECT_EQ(std::memcmp(field.data() + 1, row.bytes.data(), 4), 0);
    // Loading starts from the literal bytes, not from the field just stored, so a store and a load
    // that share the same wrong order cannot cancel each other out.
    EXPECT_EQ(loadInt32(row.bytes.data()), row.number);
  }
}

TEST(WireFormatTest, StoresAndLoadsDoublesLittleEndian) {
  // The expected bytes are the IEEE 754 pattern in reverse: 1.0 is 0x3FF0000000000000, so its sign
  // and exponent bytes, 0x3F and 0xF0, come last.
  const struct {
    double number;
    std::array<unsigned char, 8> bytes;
  } rows[] = {
      {1.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
      {-2.5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0}},
      {0.1, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}},
      {-0.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
      {std::numeric_limits<double>::denorm_min(), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {std::numeric_limits<double>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x7F}},
      {-std::numeric_limits<double>::infinity(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.number);
    std::array<unsigned char, 10> field{};
    field.fill(0xAA);
    EXPECT_EQ(storeDouble(field.data() + 1, row.number), field.data() + 9);
    EXPECT_EQ(field[0], 0xAA) << "nothing written before the field";
    EXPECT_EQ(field[9], 0xAA) << "nothing written after the field";
    EXPECT_EQ(std::memcmp(field.data() + 1, row.bytes.data(), 8), 0);
    // The value needs a name because memcmp takes its address. Comparing with == would let -0.0
    // pass for 0.0 and miss a lost sign bit.
    const double loaded = loadDouble(row.bytes.data());
    // Bit for bit: a NaN's payload and the sign of a zero count.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    EXPECT_EQ(std::memcmp(&loaded, &row.number, 8), 0) << loaded;
  }
}

// The capture's unsigned fields: sizes and counts past the signed range, and 64-bit times whose
// every byte differs, so a byte out of place or a sign carried into the top shows.
TEST(LittleEndianTest, StoresAndLoadsUnsignedFieldsOf32And64Bits) {
  // From 0x80000000 up the top bit is set, which a load that goes through a signed integer could
  // turn into a negative number.
  const struct {
    std::uint32_t number;
    std::array<unsigned char, 4> bytes;
  } narrow[] = {
      {0, {0x00, 0x00, 0x00, 0x00}},
      {0x80000000u, {0x00, 0x00, 0x00, 0x80}},
      {0xFEDCBA98u, {0x98, 0xBA, 0xDC, 0xFE}},
      {std::numeric_limits<std::uint32_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& row : narrow) {
    SCOPED_TRACE(row.number);
    std::array<unsigned char, 6> field{};
    field.fill(0xAA);
    EXPECT_EQ(storeUint32(field.data() + 1, row.number), field.data() + 5);
    EXPECT_EQ(field[0], 0xAA) << "nothing written before the field";
    EXPECT_EQ(field[5], 0xAA) << "nothing written after the field";
    EXPECT_EQ(std::memcmp(field.data() + 1, row.bytes.data(), 4), 0);
    EXPECT_EQ(loadUint32(row.bytes.data()), row.number);
  }

  // In 0x00000000FFFFFFFF the low half has its top bit set while the high half is zero, so sign
  // extension when the halves are joined would show as 0xFF in the upper four bytes. The -5 row is
  // a signed value carried in an unsigned field: 0xFFFFFFFFFFFFFFFB.
  const struct {
    std::uint64_t number;
    std::array<unsigned char, 8> bytes;
  } wide[] = {
      {0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0x0102030405060708u, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {0x00000000FFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
      {0x8000000000000000u, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
      {static_cast<std::uint64_t>(std::int64_t{-5}),
       {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& row : wide) {
    SCOPED_TRACE(row.number);
    std::array<unsigned char, 10> field{};
    field.fill(0xAA);
    EXPECT_EQ(storeUint64(field.data() + 1, row.number), field.data() + 9);
    EXPECT_EQ(field[0], 0xAA) << "nothing written before the field";
    EXPECT_EQ(field[9], 0xAA) << "nothing written after the field";
    EXPECT_EQ(std::memcmp(field.data() + 1, row.bytes.data(), 8), 0);
    EXPECT_EQ(loadUint64(row.bytes.data()), row.number);
  }
}

TEST(WholeNumberTest, TruncatesTowardZeroAndClampsTo32Bits) {
  constexpr std::int32_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kHigh = std::numeric_limits<std::int32_t>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Rows sit on both sides of each limit. 2147483646.9 loses its fraction and stays below the
  // maximum, while 2147483647.5 truncates to the maximum itself. Converting an out-of-range double
  // or a NaN directly to an integer is undefined in C++, so these rows need the explicit results
  // given here: the nearer limit, and 0 for a NaN of either sign.
  const struct {
    double number;
    std::int32_t whole;
  } rows[] = {
      {0.0, 0},
      {-0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {-0.5, 0},
      {2147483646.9, 2147483646},
      {2147483647.0, kHigh},
      {2147483647.5, kHigh},
      {2147483648.0, kHigh},
      {1e300, kHigh},
      {kInf, kHigh},
      {-2147483647.9, -2147483647},
      {-2147483648.0, kLow},
      {-2147483648.5, kLow},
      {-2147483649.0, kLow},
      {-1e300, kLow},
      {-kInf, kLow},
      {std::nan(""), 0},
      {-std::nan(""), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.number);
    EXPECT_EQ(truncateToInt32(row.number), row.whole);
  }

  // The 64-bit integer form has no fraction to drop, so only the clamp is tested: the last value
  // inside each limit, the first one outside it, and the extremes of the type.
  const struct {
    std::int64_t number;
    std::int32_t whole;
  } integers[] = {
      {std::numeric_limits<std::int64_t>::min(), kLow},
      {-2147483649, kLow},
      {-2147483648, kLow},
      {-2147483647, -2147483647},
      {0, 0},
      {2147483647, kHigh},
      {2147483648, kHigh},
      {std::numeric_limits<std::int64_t>::max(), kHigh},
  };
  for (const auto& row : integers) {
    SCOPED_TRACE(row.number);
    EXPECT_EQ(clampToInt32(row.number), row.whole);
  }
  EXPECT_EQ(clampToInt32(std::uint64_t{2147483647}), kHigh);
  EXPECT_EQ(clampToInt32(std::uint64_t{2147483648}), kHigh);
  EXPECT_EQ(clampToInt32(std::uint64_t{5}), 5);
  // Seen as a signed 64-bit integer this value is -1, so the unsigned form must compare before any
  // conversion to signed; otherwise the result would be -1 and not the maximum.
  EXPECT_EQ(clampToInt32(std::numeric_limits<std::uint64_t>::max()), kHigh);
}

// The integer draw takes its bounds through the same rule, so a NaN bound (which only a caller of
// the library, never a file, can give) draws as 0 for both kinds.
TEST(WholeNumberTest, IsTheRuleOfTheIntegerDraw) {
  // Each bound is converted by itself: the NaN becomes 0 and 5.5 truncates to 5.
  const IntegerDrawRange nan = integerDrawRange(std::nan(""), 5.5);
  EXPECT_EQ(nan.low, 0);
  EXPECT_EQ(nan.high, 5);
  // The bounds are given in reverse, and the result is still ordered: -1e10 clamps to the 32-bit
  // minimum and becomes low, 1e10 clamps to the maximum and becomes high.
  const IntegerDrawRange wide = integerDrawRange(1e10, -1e10);
  EXPECT_EQ(wide.low, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(wide.high, std::numeric_limits<std::int32_t>::max());
  // The real range replaces the NaN in the same way but keeps the fraction of the other bound,
  // 5.5.
  const RealDrawRange real = realDrawRange(std::nan(""), 5.5);
  EXPECT_EQ(real.low, 0.0);
  EXPECT_EQ(real.high, 5.5);
}

}  // namespace
}  // namespace velquor
