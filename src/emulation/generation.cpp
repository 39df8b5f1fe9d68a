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

}  // namespace

std::int32_t Plant::generateValues(bool randomSelection) {
  return generateValues(randomSelection, hooks().calendarSeconds());
}

std::int32_t Plant::generateValues(bool randomSelection, std::int64_t calendarSecond) {
  assert(channelFresh.size() == channels.size() && values.size() == points.size());
  std::mt19937 RandomEngine(static_cast<std::uint32_t>(calendarSecond));
  std::uniform_int_distribution<std::int32_t> DoChannel(0, 1);
  // Preparation refuses a plant whose full packet would not fit a 32-bit length, so neither
  // this sum nor any subset of it overflows.
  std::int32_t size = kPacketHeaderSize;

  const double* const lows = low.data();
  const double* const highs = high.data();
  const Draw* const pointDraws = draws.data();
  // Null: no name holds a NUL, and each goes whole.
  const std::uint32_t* const nameLengths =
      packetNameLengths.empty() ? nullptr : packetNameLengths.data();
  const std::uint32_t* const nameEnds = points.nameEnds.data();
  double* const pointValues = values.data();
  unsigned char* const fresh = pointFresh.data();
  std::uint32_t* const selected = selectedPoints.data();
  std::uint32_t selectedCount = 0;
  selectedChannelCount = 0;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const ChannelRecord& channel = channels[c];
    assert(channelFresh[c] == 0);
    if (randomSelection && DoChannel(RandomEngine) == 0) continue;
    const auto channelBytes =
        static_cast<std::int32_t>(channelRecordSize(channel.nameEnd - channel.nameBegin));
    size += channelBytes;
    channelFresh[c] = 1;

    std::uniform_int_distribution<std::int32_t> DoPoint(0, 1);
    const std::uint32_t firstSelected = selectedCount;
    // A channel's points are consecutive, so each name begins where the one before it ended.
    std::uint32_t nameBegin = channel.firstPoint == 0 ? 0 : nameEnds[channel.firstPoint - 1];
    for (std::size_t i = channel.firstPoint; i < channel.endPoint; ++i) {
      assert(fresh[i] == 0);
      const std::uint32_t nameEnd = nameEnds[i];
      const std::uint32_t nameLength =
          nameLengths != nullptr ? nameLengths[i] : nameEnd - nameBegin;
      nameBegin = nameEnd;
      if (randomSelection && DoPoint(RandomEngine) == 0) continue;
      selected[selectedCount++] = static_cast<std::uint32_t>(i);
      fresh[i] = 1;
      const Draw draw = pointDraws[i];
      size +=
          static_cast<std::int32_t>(pointRecordSize(nameLength, draw == Draw::integer ? ii : id));
      if (draw == Draw::integer) {
        std::uniform_int_distribution<std::int32_t> SetValue(static_cast<std::int32_t>(lows[i]),
                                                             static_cast<std::int32_t>(highs[i]));
        pointValues[i] = static_cast<double>(SetValue(RandomEngine));
      } else {
        pointValues[i] = drawReal(RandomEngine, lows[i], highs[i], draw == Draw::wideReal);
      }
    }
    if (selectedCount == firstSelected) {
      channelFresh[c] = 0;
      size -= channelBytes;
      continue;
    }
    selectedChannels[selectedChannelCount++] = {static_cast<std::uint32_t>(c), firstSelected,
                                                selectedCount};
  }
  return size;
}

}  // namespace velquor
