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
#include "format/wire_format.h"

namespace velquor {

namespace {

// length: the bytes of the name before its first NUL.
unsigned char* storeName(unsigned char* at, const char* name, std::size_t length) {
  std::memcpy(at, name, length);
  at[length] = 0;
  return at + length + 1;
}

}  // namespace

const unsigned char* Plant::buildPacket(bool randomSelection) {
  return buildPacket(randomSelection, hooks().calendarSeconds());
}

const unsigned char* Plant::buildPacket(bool randomSelection, std::int64_t calendarSecond) {
  packet.reset();
  const std::int32_t size = generateValues(randomSelection, calendarSecond);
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
  const char* const allNames = points.names.data();
  const std::uint32_t* const nameEnds = points.nameEnds.data();
  // Null: no name holds a NUL, and each goes whole.
  const std::uint32_t* const nameLengths =
      packetNameLengths.empty() ? nullptr : packetNameLengths.data();
  const Draw* const pointDraws = draws.data();
  const double* const pointValues = values.data();
  unsigned char* const fresh = pointFresh.data();
  const std::uint32_t* const selected = selectedPoints.data();
  for (std::size_t s = 0; s < selectedChannelCount; ++s) {
    const SelectedChannel& selection = selectedChannels[s];
    const std::size_t c = selection.channel;
    assert(channelFresh[c] != 0);
    const ChannelRecord& channel = channels[c];
    ++channelCount;
    unsigned char* const pointCountAt = at;
    at = storeName(at + 4, channelNames.data() + channel.nameBegin,
                   channel.nameEnd - channel.nameBegin);
    std::int32_t pointCount = 0;
    for (std::uint32_t k = selection.firstSelected; k < selection.endSelected; ++k) {
      const std::size_t i = selected[k];
      assert(fresh[i] != 0);
      ++pointCount;
      const std::uint32_t nameBegin = i == 0 ? 0 : nameEnds[i - 1];
      at = storeName(at, allNames + nameBegin,
                     nameLengths != nullptr ? nameLengths[i] : nameEnds[i] - nameBegin);
      if (pointDraws[i] == Draw::integer) {
        // The value was drawn as a 32-bit integer, so the conversion is exact.
        at = storeInt32(at, static_cast<std::int32_t>(pointValues[i]));
      } else {
        at = storeDouble(at, pointValues[i]);
      }
      fresh[i] = 0;
    }
    storeInt32(pointCountAt, pointCount);
    channelFresh[c] = 0;
  }
  storeInt32(channelCountAt, channelCount);
  assert(at == begin + size);
  return begin;
}

}  // namespace velquor
