// The memory requests that value generation and packet encoding issue ahead of the record in hand
// as they walk a plant's layout. Both walks run on the worker thread only.
#ifndef VELQUOR_EMULATION_PREFETCH_H_
#define VELQUOR_EMULATION_PREFETCH_H_

#include <algorithm>
#include <cstddef>

#include "config/plant.h"

namespace velquor {

// How far ahead of the record in hand a build asks for the memory of a later point's node (its
// fresh flag and its value lie in different cache lines).
constexpr std::size_t kPrefetchAhead = 8;

// Channel nodes lie between the point nodes of the lists, so one is never in cache by then. A
// random build passes over unselected channels in a few instructions, hence the long distance.
constexpr std::ptrdiff_t kPrefetchChannelsAhead = 8;
// Whose first points are requested at a channel: a random build skips whole channels, so the
// points of the next channel it visits were not requested by the point loop.
constexpr std::ptrdiff_t kPrefetchPointsAhead = 2;

inline void prefetchPoint(const Point* point) {
  __builtin_prefetch(&point->fresh, 1);
  __builtin_prefetch(&point->value, 1);
}

// At the channel in hand: asks for the node of a channel further on, and for the first point
// nodes of a nearer one. Templated only to take the plant's private layout records.
template <typename ChannelShape, typename PointShape>
inline void prefetchChannelsAhead(const ChannelShape* at, const ChannelShape* end,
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

}  // namespace velquor

#endif  // VELQUOR_EMULATION_PREFETCH_H_
