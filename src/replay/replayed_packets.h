// ReplayedPackets: the replay module's packet source for the shared hand-off loop
// (emulation/hand_off.h). It gives the prepared recording's packets in file order, each once and
// read from the file only when its turn comes, and then none.
//
// A packet is due once the recorded gap between it and the packet before, at the speed chosen
// (replay/speed.h: divided by its factor, none at max), has run since the logger acknowledged
// that one, in the hand-off's running time: time paused does not count. So
// the logger never meets an interval shorter than the recorded one, and its own time to take a
// packet adds to the interval, as it does with the emulator. Until then the
// answer is "not yet", so a stop ends a gap of any length within a poll interval, and a pause
// holds it, the rest following the resume. The recorded gaps are data (captureGap): a receive
// time before the previous one is a gap of 0, and one further on than a duration holds is the
// longest gap, which a stop still ends.
//
// Made and called on the worker's thread, with the block's mutex held, as every source is. It
// rewinds the recording's reader when it is made; it holds the largest packet read so far.
#ifndef VELQUOR_REPLAY_REPLAYED_PACKETS_H_
#define VELQUOR_REPLAY_REPLAYED_PACKETS_H_

#include <cstdint>
#include <memory>

#include "emulation/hand_off.h"
#include "replay/recording.h"
#include "replay/speed.h"
#include "velquor/capture.h"

namespace velquor {

class ReplayedPackets {
 public:
  // Throws CaptureError when the file cannot go back to its first record.
  explicit ReplayedPackets(std::shared_ptr<Recording> recording, Speed speed = Speed::recorded());

  // Throws when the file no longer holds what the preparation counted: CaptureError naming the
  // file and the byte, or std::runtime_error naming the file (fewer records, or no memory for
  // one). The hand-off then ends the run after a line with that text.
  NextPacket operator()(RunningTime now);

 private:
  void readNext();

  // The worker's share; given up with the source when the hand-off leaves its loop.
  const std::shared_ptr<Recording> recording;
  const Speed speed;
  CapturedPacket packet;      // the packet read next, then the one given out last
  bool waiting = false;       // packet holds the next one, read and not yet given out
  std::uint64_t given = 0;    // packets given out so far
  std::int64_t lastTime = 0;  // the receive time of the last one given out
  RunningTime gapFrom{};      // when the logger had taken it: the first call after it
};

}  // namespace velquor

#endif  // VELQUOR_REPLAY_REPLAYED_PACKETS_H_
