#include "replay/replayed_packets.h"

#include <thread>

namespace velquor {

PacketBytes ReplayedPackets::operator()() {
  const std::vector<RecordedPacket>& packets = recording->packets;
  if (next == packets.size()) return {};
  if (next > 0) {
    const std::chrono::nanoseconds gap(packets[next].receivedAt - packets[next - 1].receivedAt);
    if (gap > std::chrono::nanoseconds::zero()) {
      std::this_thread::sleep_until(
          lastGivenAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(gap));
    }
  }
  lastGivenAt = std::chrono::steady_clock::now();
  const std::vector<unsigned char>& bytes = packets[next++].bytes;
  return {bytes.data(), bytes.size()};
}

}  // namespace velquor
