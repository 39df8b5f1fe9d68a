// Plant's packet encoding (buildPacket): the bytes of one packet from the records generation
// selected, in the layout of format/wire_format.h. Declared with the plant model in
// config/plant.h. Runs on the worker thread only, under the control block's mutex that the worker
// holds; takes no lock of its own.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/plant.h"
#include "emulation/hooks.h"
#include "emulation/prefetch.h"
#include "format/wire_format.h"

namespace velquor {

namespace {

// length: the bytes of name before its first NUL.
unsigned char* storeName(unsigned char* at, const std::string& name, std::int32_t length) {
  std::memcpy(at, name.data(), static_cast<std::size_t>(length));
  at[length] = 0;
  return at + length + 1;
}

}  // namespace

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
