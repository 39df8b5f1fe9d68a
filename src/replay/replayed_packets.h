// ReplayedPackets: the replay module's packet source for the shared hand-off loop
// (emulation/hand_off.h). It gives the recorded packets in file order, each once, and then "no
// more packets". Before every packet but the first it sleeps until the recorded gap between that
// packet and the one before has passed since the one before was given out, so the logger meets
// the recorded intervals (a gap recorded backwards, after a clock step, counts as none).
//
// Made and called on the worker's thread, with the block's mutex held, as every source is; it
// never looks at the state, so a stop takes effect after the gap in progress.
#ifndef VELQUOR_REPLAY_REPLAYED_PACKETS_H_
#define VELQUOR_REPLAY_REPLAYED_PACKETS_H_

#include <chrono>
#include <cstddef>
#include <memory>

#include "emulation/hand_off.h"
#include "replay/recording.h"

namespace velquor {

class ReplayedPackets {
 public:
  explicit ReplayedPackets(std::shared_ptr<const Recording> recording)
      : recording(std::move(recording)) {}

  PacketBytes operator()();

 private:
  // Shared with the module's state; kept alive here for as long as the worker runs.
  std::shared_ptr<const Recording> recording;
  std::size_t next = 0;  // index of the packet to give out next
  std::chrono::steady_clock::time_point lastGivenAt;
};

}  // namespace velquor

#endif  // VELQUOR_REPLAY_REPLAYED_PACKETS_H_
