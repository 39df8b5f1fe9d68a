// Built with the pkg-config file alone: decodes a packet of 37 bytes (channel Boiler, T1 = 21.5
// as a double, L1 = 57 as an integer).
#include <iostream>
#include <variant>
#include <vector>

#include "velquor/packet_decoder.h"

int main() {
  velquor::PlantDescription plant;
  // The packet names its points but not their types, so the decoder needs these: Temperature takes
  // 8 bytes, Level 4.
  plant.addChannel("Boiler");
  plant.addPoint("T1", "Temperature", 20, 120.5);
  plant.addPoint("L1", "Level", 0, 100);
  // Integers are little-endian: length 0x25 = 37, counting itself, then 1 channel and 2 points.
  // Names end in a NUL. The double's bytes read backwards give 0x4035800000000000, which is 21.5.
  const std::vector<unsigned char> packet{
      0x25, 0,   0, 0, 1, 0, 0, 0, 2,    0,    0,    0,   'B', 'o', 'i',  'l', 'e', 'r', 0,
      'T',  '1', 0, 0, 0, 0, 0, 0, 0x80, 0x35, 0x40, 'L', '1', 0,   0x39, 0,   0,   0};
  velquor::DecodedPacket result;
  try {
    result = velquor::PacketDecoder(plant).decode(packet);
  } catch (const velquor::DecodeError& refusal) {
    std::cerr << "decode_example: " << refusal.what() << '\n';
    return 1;
  }
  const velquor::DecodedChannel& channel = result.channels.at(0);
  std::cout << "decode_example: " << channel.name << ' ' << channel.points.at(0).name << " = "
            << std::get<double>(channel.points.at(0).value) << ' ' << channel.points.at(1).name
            << " = " << std::get<std::int32_t>(channel.points.at(1).value) << '\n';
  return 0;
}
