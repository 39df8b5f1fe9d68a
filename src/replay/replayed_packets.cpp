/*
 * Hands out a recording's packets one per call, each once its scaled gap has run. Construction
 * rewinds the shared reader; after that a call either reads the next record with bytes or goes on
 * waiting for the one already read, so polling early never skips a packet.
 */
#include "replay/replayed_packets.h"

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "format/checked_time.h"

namespace velquor {

ReplayedPackets::ReplayedPackets(std::shared_ptr<Recording> recording, Speed speed)
    : recording(std::move(recording)), speed(speed) {
  this->recording->reader->rewind();
}

void ReplayedPackets::readNext() {
  try {
    do {
      if (!recording->reader->next(packet)) {
        throw std::runtime_error(recording->fileName + ": ends after " + std::to_string(given) +
                                 " of the " + std::to_string(recording->packetCount) +
                                 " packets it held when it was prepared");
      }
    } while (packet.bytes.empty());
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(recording->fileName + ": not enough memory to read packet record " +
                             std::to_string(packet.sequence + 1));
  }
}

NextPacket ReplayedPackets::operator()(RunningTime now) {
  if (!waiting) {
    // Ending on the count, not on the reader's end, keeps the replay of a cut file from running
    // into the broken record.
    if (given == recording->packetCount) return NextPacket::none();
    // The hand-off asks again only once the logger has acknowledged the packet given before.
    gapFrom = now;
    readNext();
    waiting = true;
  }
  if (given > 0) {
    // At factor 2 a recorded gap of 100 ms is due 50 ms after gapFrom; asked at 30 ms, the answer
    // is notYet with 20 ms.
    const RunningTime due =
        saturatingSum(gapFrom, speed.scale(captureGap(lastTime, packet.receivedAt)));
    if (now < due) return NextPacket::notYet(due - now);
  }
  waiting = false;
  ++given;
  lastTime = packet.receivedAt;
  return PacketBytes(packet.bytes);
}

}  // namespace velquor
