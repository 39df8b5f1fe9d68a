// Plant's layout: the flat records that generation and encoding walk, resolved once by a
// successful parse() from the lists it built, and the full packet's size that preparation checks.
// Part of the parsed model, so it sits with it; runs on the preparing (logger's) thread.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "config/plant.h"
#include "format/wire_format.h"

namespace velquor {

namespace {

std::int32_t truncateToInt32(double bound) {
  constexpr double kLow = std::numeric_limits<std::int32_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
  const double truncated = std::trunc(bound);
  if (!(truncated >= kLow)) return std::numeric_limits<std::int32_t>::min();  // NaN too
  if (truncated >= kHigh) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(truncated);
}

}  // namespace

void Plant::resolveLayout(std::size_t pointCount) {
  constexpr double kLargest = std::numeric_limits<double>::max();
  pointLayout.clear();
  channelLayout.clear();
  pointLayout.reserve(pointCount);
  for (Channel& channel : channels) {
    const std::size_t firstPoint = pointLayout.size();
    for (Point& point : channel.points) {
      PointLayout shape{};
      shape.point = &point;
      shape.nameLength = static_cast<std::int32_t>(packetName(point.name).size());
      shape.width = widthOf(point.type) == ii ? std::int8_t{ii} : std::int8_t{id};
      if (shape.width == ii) {
        // Bounds outside the 32-bit range are clamped to it, and reversed bounds are drawn as if
        // given in order.
        std::int32_t low = truncateToInt32(point.min);
        std::int32_t high = truncateToInt32(point.max);
        if (low > high) std::swap(low, high);
        shape.low = low;
        shape.high = high;
      } else {
        // NaN reads as 0, infinite bounds are clamped to the largest finite doubles, and reversed
        // bounds are drawn as if given in order.
        shape.low = std::clamp(std::isnan(point.min) ? 0.0 : point.min, -kLargest, kLargest);
        shape.high = std::clamp(std::isnan(point.max) ? 0.0 : point.max, -kLargest, kLargest);
        if (shape.low > shape.high) std::swap(shape.low, shape.high);
        shape.wide = !std::isfinite(shape.high - shape.low);
      }
      pointLayout.push_back(shape);
    }
    channelLayout.push_back({&channel, firstPoint, pointLayout.size(),
                             static_cast<std::int32_t>(packetName(channel.name).size())});
  }
}

std::int64_t Plant::fullPacketSize() const {
  if (channelLayout.empty()) return 0;
  std::int64_t size = kPacketHeaderSize;
  for (const ChannelLayout& channel : channelLayout) size += channelRecordSize(channel.nameLength);
  for (const PointLayout& point : pointLayout) {
    size += pointRecordSize(point.nameLength, point.width);
  }
  return size;
}

}  // namespace velquor
