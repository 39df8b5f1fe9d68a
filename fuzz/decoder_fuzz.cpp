// Fuzz target: bytes as a measurement packet, through the logger-side PacketDecoder, against
// one fixed plant description that has repeated channel and point names, every kind of value
// and a type outside the eleven names.
//
// Properties, any breach of which aborts:
//  - the decoder reads nothing outside the bytes it is given (the sanitizers watch each read:
//    the input is copied into a block of exactly its size);
//  - a refusal carries a one-line reason;
//  - an accepted packet encodes back to exactly the input bytes from the decoded channels,
//    points and values, and every decoded record names an entry of the description, in order,
//    with the value width that entry's type gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "format/wire_format.h"
#include "velquor/packet_decoder.h"

namespace {

constexpr char kConfiguration[] = R"({"Plants": {"Number of plants": 1, "Descriptions": [{
  "Name": "Fuzzed plant",
  "Channels": [
    {"Name": "Boiler", "Points": [
      {"Name": "T1", "Type": "Temperature", "Min": 20, "Max": 120.5},
      {"Name": "L1", "Type": "Level", "Min": 0, "Max": 100}]},
    {"Name": "A", "Points": [
      {"Name": "x", "Type": "pH", "Min": 6, "Max": 8},
      {"Name": "x", "Type": "Volume", "Min": 0, "Max": 10}]},
    {"Name": "A", "Points": [
      {"Name": "x", "Type": "Quantity", "Min": 0, "Max": 10},
      {"Name": "y\u0000hidden", "Type": "Unknown kind", "Min": 0, "Max": 1}]},
    {"Name": "", "Points": [
      {"Name": "", "Type": "Concentration", "Min": -5, "Max": 5}]}
  ]}]}})";

[[noreturn]] void breach(const char* property) {
  std::fprintf(stderr, "decoder_fuzz: property broken: %s\n", property);
  std::abort();
}

void require(bool holds, const char* property) {
  if (!holds) breach(property);
}

const velquor::PacketDecoder& decoder() {
  static const velquor::PacketDecoder* const instance = [] {
    try {
      return new velquor::PacketDecoder(velquor::readPlantDescription(kConfiguration, 1));
    } catch (const velquor::ConfigurationError& refusal) {
      std::fprintf(stderr, "decoder_fuzz: fixed description refused: %s\n", refusal.what());
      std::abort();
    }
  }();
  return *instance;
}

void putInt32(std::vector<unsigned char>& out, std::int32_t number) {
  out.resize(out.size() + 4);
  velquor::storeInt32(out.data() + out.size() - 4, number);
}

void putDouble(std::vector<unsigned char>& out, double number) {
  out.resize(out.size() + 8);
  velquor::storeDouble(out.data() + out.size() - 8, number);
}

void putName(std::vector<unsigned char>& out, std::string_view name) {
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
}

std::vector<unsigned char> encode(const velquor::DecodedPacket& packet) {
  std::vector<unsigned char> out;
  putInt32(out, packet.length);
  putInt32(out, static_cast<std::int32_t>(packet.channels.size()));
  for (const velquor::DecodedChannel& channel : packet.channels) {
    putInt32(out, static_cast<std::int32_t>(channel.points.size()));
    putName(out, channel.name);
    for (const velquor::DecodedPoint& point : channel.points) {
      putName(out, point.name);
      if (const auto* integer = std::get_if<std::int32_t>(&point.value)) {
        putInt32(out, *integer);
      } else {
        putDouble(out, std::get<double>(point.value));
      }
    }
  }
  return out;
}

void checkAgainstDescription(const velquor::DecodedPacket& packet) {
  const velquor::PlantDescription& description = decoder().getDescription();
  require(packet.description.get() == &description, "the packet keeps its decoder's description");
  std::size_t nextChannel = 0;
  for (const velquor::DecodedChannel& channel : packet.channels) {
    require(channel.index >= nextChannel && channel.index < description.getChannelCount(),
            "channels in description order");
    nextChannel = channel.index + 1;
    const velquor::ChannelView described = description.getChannel(channel.index);
    require(channel.name == described.getName(), "channel name matches its entry");
    require(!channel.points.empty(), "no channel without points");
    std::size_t nextPoint = 0;
    for (const velquor::DecodedPoint& point : channel.points) {
      require(point.index >= nextPoint && point.index < described.getPointCount(),
              "points in description order");
      nextPoint = point.index + 1;
      const velquor::PointView entry = described.getPoint(point.index);
      const std::string_view name = entry.getName();
      require(name.substr(0, name.find('\0')) == point.name,
              "point name matches its entry up to the NUL");
      require(point.type == entry.getType(), "point type is its entry's");
      const bool integer = std::holds_alternative<std::int32_t>(point.value);
      require(integer == (velquor::kindWidth(entry.getType()) == velquor::kIntegerWidth),
              "value width follows the type");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A block of exactly the input's size, so that any read past it is caught.
  const auto bytes = std::make_unique<unsigned char[]>(size == 0 ? 1 : size);
  if (size != 0) std::memcpy(bytes.get(), data, size);

  velquor::DecodedPacket packet;
  try {
    packet = decoder().decode(bytes.get(), size);
  } catch (const velquor::DecodeError& refusal) {
    const std::string reason = refusal.what();
    require(!reason.empty() && reason.find('\n') == std::string::npos, "a refusal is one line");
    return 0;
  }
  require(static_cast<std::size_t>(packet.length) == size, "length equals the bytes");
  require(!packet.channels.empty(), "no packet without channels");
  checkAgainstDescription(packet);
  const std::vector<unsigned char> again = encode(packet);
  require(again.size() == size && std::memcmp(again.data(), bytes.get(), size) == 0,
          "an accepted packet encodes back to its bytes");
  return 0;
}
