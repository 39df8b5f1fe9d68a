// Plant's layout: the flat records that generation and encoding walk, resolved once by a
// successful parse() from the lists it built, and the full packet's size that preparation checks.
// Part of the parsed model, so it sits with it; runs on the preparing (logger's) thread. The
// range each point is drawn from is the module's bounds rule in format/draw_range.h, which tools
// show their users too.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "config/plant.h"
#include "format/draw_range.h"
#include "format/wire_format.h"

namespace velquor {

void Plant::resolveLayout(std::size_t pointCount) {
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
        const IntegerDrawRange range = integerDrawRange(point.min, point.max);
        shape.low = range.low;
        shape.high = range.high;
      } else {
        const RealDrawRange range = realDrawRange(point.min, point.max);
        shape.low = range.low;
        shape.high = range.high;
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
