// Plant's layout: the flat records that generation and encoding walk, resolved once by a
// successful parse() from the lists it built, and the full packet's size that preparation checks.
// Part of the parsed model, so it sits with it; runs on the preparing (logger's) thread.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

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

void Plant::resolveLayout() {
  constexpr double kLargest = std::numeric_limits<double>::max();
  const std::size_t count = points.size();
  low.resize(count);
  high.resize(count);
  draws.resize(count);
  packetNameLengths.resize(count);
  // Types repeat; each distinct text is looked up in the kinds table once.
  std::vector<bool> integerType(typeNames.size());
  for (std::size_t t = 0; t < typeNames.size(); ++t) integerType[t] = widthOf(typeNames[t]) == ii;

  for (std::size_t i = 0; i < count; ++i) {
    packetNameLengths[i] = static_cast<std::uint32_t>(packetName(points.name(i)).size());
    const double min = points.min[i];
    const double max = points.max[i];
    if (integerType[points.types[i]]) {
      // Bounds outside the 32-bit range are clamped to it, and reversed bounds are drawn as if
      // given in order.
      std::int32_t lowInt = truncateToInt32(min);
      std::int32_t highInt = truncateToInt32(max);
      if (lowInt > highInt) std::swap(lowInt, highInt);
      low[i] = lowInt;
      high[i] = highInt;
      draws[i] = Draw::integer;
    } else {
      // NaN reads as 0, infinite bounds are clamped to the largest finite doubles, and reversed
      // bounds are drawn as if given in order.
      double lowReal = std::clamp(std::isnan(min) ? 0.0 : min, -kLargest, kLargest);
      double highReal = std::clamp(std::isnan(max) ? 0.0 : max, -kLargest, kLargest);
      if (lowReal > highReal) std::swap(lowReal, highReal);
      low[i] = lowReal;
      high[i] = highReal;
      draws[i] = std::isfinite(highReal - lowReal) ? Draw::real : Draw::wideReal;
    }
  }
}

std::int64_t Plant::fullPacketSize() const {
  if (channels.empty() || draws.size() != points.size()) return 0;
  std::int64_t size = kPacketHeaderSize;
  for (const ChannelRecord& channel : channels) {
    size += channelRecordSize(channel.nameEnd - channel.nameBegin);
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    size += pointRecordSize(packetNameLengths[i], draws[i] == Draw::integer ? ii : id);
  }
  return size;
}

}  // namespace velquor
