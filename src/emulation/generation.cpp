// Plant's value generation (generateValues): which channels and points a packet carries, the value
// drawn for each, and the size of the packet they make. Declared with the plant model in
// config/plant.h. Runs on the worker thread only, under the control block's mutex that the worker
// holds; takes no lock of its own.
//
// The size is counted from the same name lengths and widths the encoder writes
// (format/wire_format.h's rule), so the encoder obtains its block once, at its final size.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>

#include "config/plant.h"
#include "emulation/hooks.h"
#include "emulation/prefetch.h"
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

}  // namespace velquor
