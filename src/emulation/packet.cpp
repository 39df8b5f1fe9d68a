// Plant's emulation operations: value generation (generateValues) and packet encoding
// (buildPacket). Declared with the plant model in config/plant.h. Both run on the worker thread
// only, under the control block's mutex that the worker holds; they take no lock of their own.
//
// Packet layout, every integer a 32-bit signed little-endian number, every real a little-endian
// IEEE 754 double, no gaps:
//   header   total length (this field included), channel count (at least 1)
//   channel  point count (at least 1), name bytes up to the first NUL, NUL, point records
//   point    name bytes up to the first NUL, NUL, value (4-byte integer or 8-byte double)
// Generation counts the size from the same name lengths and widths the encoder writes, so the
// block is obtained once, at its final size, before a byte is written.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>

#include "config/plant.h"
#include "emulation/hooks.h"

namespace velquor {

namespace {

constexpr std::int32_t kHeaderSize = 8;

std::int32_t truncateToInt32(double bound) {
  constexpr double kLow = std::numeric_limits<std::int32_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
  const double truncated = std::trunc(bound);
  if (!(truncated >= kLow)) return std::numeric_limits<std::int32_t>::min();  // NaN too
  if (truncated >= kHigh) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(truncated);
}

// A whole number between min and max truncated toward zero, both ends included. Bounds outside
// the 32-bit range are clamped to it, and reversed bounds are drawn as if given in order.
double drawInteger(std::mt19937& RandomEngine, double min, double max) {
  std::int32_t low = truncateToInt32(min);
  std::int32_t high = truncateToInt32(max);
  if (low > high) std::swap(low, high);
  std::uniform_int_distribution<std::int32_t> SetValue(low, high);
  return static_cast<double>(SetValue(RandomEngine));
}

// A double over [min, max). Reversed bounds are drawn as if given in order; infinite bounds are
// clamped to the largest finite doubles. When max - min overflows, the value is interpolated
// from a canonical draw, so it stays finite and within the bounds.
double drawReal(std::mt19937& RandomEngine, double min, double max) {
  constexpr double kLargest = std::numeric_limits<double>::max();
  if (std::isnan(min)) min = 0.0;
  if (std::isnan(max)) max = 0.0;
  double low = std::clamp(min, -kLargest, kLargest);
  double high = std::clamp(max, -kLargest, kLargest);
  if (low > high) std::swap(low, high);
  if (std::isfinite(high - low)) {
    std::uniform_real_distribution<double> SetValue(low, high);
    return SetValue(RandomEngine);
  }
  std::uniform_real_distribution<double> SetValue(0.0, 1.0);
  const double fraction = SetValue(RandomEngine);
  return std::clamp(low * (1.0 - fraction) + high * fraction, low, high);
}

unsigned char* storeInt32(unsigned char* at, std::int32_t number) {
  const auto bits = static_cast<std::uint32_t>(number);
  at[0] = static_cast<unsigned char>(bits);
  at[1] = static_cast<unsigned char>(bits >> 8);
  at[2] = static_cast<unsigned char>(bits >> 16);
  at[3] = static_cast<unsigned char>(bits >> 24);
  return at + 4;
}

unsigned char* storeDouble(unsigned char* at, double number) {
  static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);
  const auto bits = std::bit_cast<std::uint64_t>(number);
  for (int byte = 0; byte < 8; ++byte) {
    at[byte] = static_cast<unsigned char>(bits >> (8 * byte));
  }
  return at + 8;
}

// length: the bytes of name before its first NUL.
unsigned char* storeName(unsigned char* at, const std::string& name, std::int32_t length) {
  std::memcpy(at, name.data(), static_cast<std::size_t>(length));
  at[length] = 0;
  return at + length + 1;
}

}  // namespace

void Plant::resolveLayout() {
  pointLayout.clear();
  channelLayout.clear();
  for (const Channel& channel : channels) {
    channelLayout.push_back(
        {pointLayout.size(), static_cast<std::int32_t>(packetNameLength(channel.name))});
    for (const Point& point : channel.points) {
      pointLayout.push_back(
          {widthOf(point.type), static_cast<std::int32_t>(packetNameLength(point.name))});
    }
  }
}

std::int32_t Plant::generateValues(bool randomSelection) {
  assert(channelLayout.size() ==
         static_cast<std::size_t>(std::distance(channels.begin(), channels.end())));
  std::mt19937 RandomEngine(static_cast<std::uint32_t>(hooks().calendarSeconds()));
  std::uniform_int_distribution<std::int32_t> DoChannel(0, 1);
  // Preparation refuses a plant whose full packet would not fit a 32-bit length, so neither
  // this sum nor any subset of it overflows.
  std::int32_t size = kHeaderSize;

  const ChannelLayout* nextChannel = channelLayout.data();
  for (Channel& channel : channels) {
    assert(!channel.fresh);
    const ChannelLayout& channelShape = *nextChannel++;
    if (randomSelection && DoChannel(RandomEngine) == 0) continue;
    const std::int32_t channelBytes = channelShape.nameLength + 5;
    size += channelBytes;
    channel.fresh = true;

    std::uniform_int_distribution<std::int32_t> DoPoint(0, 1);
    std::int32_t selectedPoints = 0;
    const PointLayout* nextPoint = pointLayout.data() + channelShape.firstPoint;
    for (Point& point : channel.points) {
      const PointLayout& pointShape = *nextPoint++;
      assert(!point.fresh);
      if (randomSelection && DoPoint(RandomEngine) == 0) continue;
      ++selectedPoints;
      point.fresh = true;
      size += pointShape.nameLength + 1;
      if (pointShape.width == ii) {
        point.value = drawInteger(RandomEngine, point.min, point.max);
        size += ii;
      } else {
        point.value = drawReal(RandomEngine, point.min, point.max);
        size += id;
      }
    }
    if (selectedPoints == 0) {
      channel.fresh = false;
      size -= channelBytes;
    }
  }
  return size;
}

const unsigned char* Plant::buildPacket(bool randomSelection) {
  packet.reset();
  const std::int32_t size = generateValues(randomSelection);
  if (size == kHeaderSize) return nullptr;

  try {
    packet = hooks().allocatePacket(static_cast<std::size_t>(size));
  } catch (...) {
    // Leave no flag set, so that a later build counts and writes the same records.
    clearFresh();
    throw;
  }

  unsigned char* const begin = packet.get();
  unsigned char* at = storeInt32(begin, size);
  unsigned char* const channelCountAt = at;
  at += 4;
  std::int32_t channelCount = 0;
  const ChannelLayout* nextChannel = channelLayout.data();
  for (Channel& channel : channels) {
    const ChannelLayout& channelShape = *nextChannel++;
    if (!channel.fresh) continue;
    ++channelCount;
    unsigned char* const pointCountAt = at;
    at = storeName(at + 4, channel.name, channelShape.nameLength);
    std::int32_t pointCount = 0;
    const PointLayout* nextPoint = pointLayout.data() + channelShape.firstPoint;
    for (Point& point : channel.points) {
      const PointLayout& pointShape = *nextPoint++;
      if (!point.fresh) continue;
      ++pointCount;
      at = storeName(at, point.name, pointShape.nameLength);
      if (pointShape.width == ii) {
        // The value was drawn as a 32-bit integer, so the conversion is exact.
        at = storeInt32(at, static_cast<std::int32_t>(point.value));
      } else {
        at = storeDouble(at, point.value);
      }
      point.fresh = false;
    }
    storeInt32(pointCountAt, pointCount);
    channel.fresh = false;
  }
  storeInt32(channelCountAt, channelCount);
  assert(at == begin + size);
  return begin;
}

void Plant::clearFresh() {
  for (Channel& channel : channels) {
    channel.fresh = false;
    for (Point& point : channel.points) point.fresh = false;
  }
}

}  // namespace velquor
