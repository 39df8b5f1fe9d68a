// A minimal logger over the host session: load the installed module, prepare plant 3 of the
// bundled configuration, take the first packet, stop, and decode it.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "velquor/host_session.h"
#include "velquor/packet_decoder.h"

int main() {
  velquor::PlantDescription description;
  try {
    description = velquor::loadPlantDescription(EXAMPLE_CONFIG, 3);
  } catch (const velquor::ConfigurationError& failure) {
    std::cerr << "session_host: " << failure.what() << '\n';
    return 1;
  }
  const velquor::PacketDecoder decoder(description);

  // Filled by the session's consumer thread; declared before the session, which outlives none
  // of what its handler uses.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<velquor::HostSession::Packet> packets;

  try {
    velquor::HostSession session;  // finds the module beside libVelquorHostSession
    session.prepare(EXAMPLE_CONFIG, 3);
    session.start([&](const velquor::HostSession::Packet& packet) {
      const std::lock_guard<std::mutex> lock(mutex);
      packets.push_back(packet);
      arrived.notify_one();
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !packets.empty(); })) {
        std::cerr << "session_host: no packet within 5 s\n";
        return 1;
      }
    }
    session.stop();
    if (!session.waitForEnd(std::chrono::seconds(6))) {
      std::cerr << "session_host: the emulator did not end within 6 s\n";
      return 1;
    }

    // A refused packet throws velquor::DecodeError, reported below.
    const velquor::DecodedPacket first = decoder.decode(packets.front().bytes);
    std::size_t values = 0;
    for (const velquor::DecodedChannel& channel : first.channels) {
      values += channel.points.size();
    }
    std::cout << "session_host: packet " << packets.front().sequence << " of " << first.length
              << " bytes, " << first.channels.size() << " channels, " << values << " values, from "
              << session.getLibraryPath() << '\n';
  } catch (const std::exception& failure) {
    std::cerr << "session_host: " << failure.what() << '\n';
    return 1;
  }
  return 0;
}
