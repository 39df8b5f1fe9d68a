// Plant's emulation operations: value generation (generateValues) and packet encoding
// (buildPacket). Declared with the plant model in config/plant.h. Both run on the worker thread
// only, under the control block's mutex that the worker holds; they take no lock of their own.
//
// The packet layout is format/wire_format.h's. Generation counts the size from the same name
// lengths and widths the encoder writes, so the block is obtained once, at its final size, before a
// byte is written.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>

#include "config/plant.h"
#include "emulation/hooks.h"
#include "format/wire_format.h"

namespace velquor {

namespace {

// A double over [low, high), or, when high - low overflows, interpolated from a canonical draw so
// that it stays finite and within the bounds. Both ends are finite and ordered.
double drawReal(std::mt19937& RandomEngine, double low, double high, bool wide) {
  if (!wide) {
    std::uniform_real_distribution<double> SetValue(low, high);
    return SetValue(RandomEngine);
  }
  std::uniform_real_distribution<double> SetValue(0.0, 1.0);
  const double fraction = SetValue(RandomEngine);
  return std::clamp(low * (1.0 - fraction) + high * fraction, low, high);
}

// How far ahead of the record in hand a build asks for the memory of a later point's node (its
// fresh flag and its value lie in different cache lines).
constexpr std::size_t kPrefetchAhead = 8;

// Channel nodes lie between the point nodes of the lists, so one is never in cache by then. A
// random build passes over unselected channels in a few instructions, hence the long distance.
constexpr std::ptrdiff_t kPrefetchChannelsAhead = 8;
// Whose first points are requested at a channel: a random build skips whole channels, so the
// points of the next channel it visits were not requested by the point loop.
constexpr std::ptrdiff_t kPrefetchPointsAhead = 2;

void prefetchPoint(const Point* point) {
  __builtin_prefetch(&point->fresh, 1);
  __builtin_prefetch(&point->value, 1);
}

// At the channel in hand: asks for the node of a channel further on, and for the first point
// nodes of a nearer one. Templated only to take the plant's private layout records.
template <typename ChannelShape, typename PointShape>
void prefetchChannelsAhead(const ChannelShape* at, const ChannelShape* end,
                           const PointShape* shapes) {
  if (end - at > kPrefetchChannelsAhead) {
    __builtin_prefetch(&at[kPrefetchChannelsAhead].channel->fresh, 1);
  }
  if (end - at > kPrefetchPointsAhead) {
    const ChannelShape& channel = at[kPrefetchPointsAhead];
    const std::size_t last = std::min(channel.endPoint, channel.firstPoint + kPrefetchAhead);
    for (std::size_t i = channel.firstPoint; i < last; ++i) prefetchPoint(shapes[i].point);
  }
}

// length: the bytes of name before its first NUL.
unsigned char* storeName(unsigned char* at, const std::string& name, std::int32_t length) {
  std::memcpy(at, name.data(), static_cast<std::size_t>(length));
  at[length] = 0;
  return at + length + 1;
}

}  // namespace

std::int32_t Plant::generateValues(bool randomSelection) {
  assert(channelLayout.size() ==
         static_cast<std::size_t>(std::distance(channels.begin(), channels.end())));
  std::mt19937 RandomEngine(static_cast<std::uint32_t>(hooks().calendarSeconds()));
  std::uniform_int_distribution<std::int32_t> DoChannel(0, 1);
  // Preparation refuses a plant whose full packet would not fit a 32-bit length, so neither
  // this sum nor any subset of it overflows.
  std::int32_t size = kPacketHeaderSize;

  const PointLayout* const shapes = pointLayout.data();
  const std::size_t shapeCount = pointLayout.size();
  const ChannelLayout* const channelsEnd = channelLayout.data() + channelLayout.size();
  for (const ChannelLayout* channelAt = channelLayout.data(); channelAt != channelsEnd;
       ++channelAt) {
    prefetchChannelsAhead(channelAt, channelsEnd, shapes);
    const ChannelLayout& channelShape = *channelAt;
    Channel& channel = *channelShape.channel;
    assert(!channel.fresh);
    if (randomSelection && DoChannel(RandomEngine) == 0) continue;
    const auto channelBytes = static_cast<std::int32_t>(channelRecordSize(channelShape.nameLength));
    size += channelBytes;
    channel.fresh = true;

    std::uniform_int_distribution<std::int32_t> DoPoint(0, 1);
    std::int32_t selectedPoints = 0;
    for (std::size_t i = channelShape.firstPoint; i < channelShape.endPoint; ++i) {
      if (i + kPrefetchAhead < shapeCount) prefetchPoint(shapes[i + kPrefetchAhead].point);
      const PointLayout& shape = shapes[i];
      Point& point = *shape.point;
      assert(!point.fresh);
      if (randomSelection && DoPoint(RandomEngine) == 0) continue;
      ++selectedPoints;
      point.fresh = true;
      size += static_cast<std::int32_t>(pointRecordSize(shape.nameLength, shape.width));
      if (shape.width == ii) {
        std::uniform_int_distribution<std::int32_t> SetValue(static_cast<std::int32_t>(shape.low),
                                                             static_cast<std::int32_t>(shape.high));
        point.value = static_cast<double>(SetValue(RandomEngine));
      } else {
        point.value = drawReal(RandomEngine, shape.low, shape.high, shape.wide);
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
  if (size == kPacketHeaderSize) return nullptr;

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
  const PointLayout* const shapes = pointLayout.data();
  const std::size_t shapeCount = pointLayout.size();
  const ChannelLayout* const channelsEnd = channelLayout.data() + channelLayout.size();
  for (const ChannelLayout* channelAt = channelLayout.data(); channelAt != channelsEnd;
       ++channelAt) {
    prefetchChannelsAhead(channelAt, channelsEnd, shapes);
    const ChannelLayout& channelShape = *channelAt;
    Channel& channel = *channelShape.channel;
    if (!channel.fresh) continue;
    ++channelCount;
    unsigned char* const pointCountAt = at;
    at = storeName(at + 4, channel.name, channelShape.nameLength);
    std::int32_t pointCount = 0;
    for (std::size_t i = channelShape.firstPoint; i < channelShape.endPoint; ++i) {
      if (i + kPrefetchAhead < shapeCount) prefetchPoint(shapes[i + kPrefetchAhead].point);
      const PointLayout& shape = shapes[i];
      Point& point = *shape.point;
      if (!point.fresh) continue;
      ++pointCount;
      at = storeName(at, point.name, shape.nameLength);
      if (shape.width == ii) {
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
