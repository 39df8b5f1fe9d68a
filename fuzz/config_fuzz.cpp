// Fuzz target: bytes as a configuration file, through the controller's whole preparation and,
// for a plant that prepares, through generation and encoding.
//
// The first byte picks the plant (number 1 + byte % 10, as the preparation entry point would
// pass it); the rest is the file's content, written to an in-memory file that the controller
// opens by its /proc path, so loadFile reads it through its real open, seek and read.
//
// Properties, any breach of which aborts:
//  - a failed preparation leaves a non-empty message made of whole lines, the first naming a
//    fatal or command-line error;
//  - a prepared plant has at least one channel, every channel a point, and no fresh flag;
//  - for a full and for a random selection, the size that generation counts equals the size
//    recomputed from the flags it set, and the packet that buildPacket then encodes (with the
//    same clock second, hence the same selection) has that length in its length field, in its
//    block and in the bytes walked, record by record, against the selected channels and points;
//    integer values are whole numbers within their truncated bounds, real values within
//    theirs;
//  - after a build no flag is left set;
//  - the place where a text stops being JSON is found exactly for the texts the configuration
//    reader refuses.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <iostream>
#include <iterator>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration_reader.h"
#include "config/controller.h"
#include "config/json_syntax.h"
#include "config/plant.h"
#include "emulation/hooks.h"
#include "memory_file.h"

namespace velquor::fuzz {
namespace {

[[noreturn]] void breach(const char* property, std::string_view detail = {}) {
  std::fprintf(stderr, "config_fuzz: property broken: %s%s%.*s\n", property,
               detail.empty() ? "" : ": ", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void require(bool holds, const char* property, std::string_view detail = {}) {
  if (!holds) breach(property, detail);
}

// The clock second that seeds generation, derived from the input so that a run replays exactly.
std::int64_t inputSecond = 0;
std::int64_t fuzzSecond() { return inputSecond; }

// The size of the last packet block handed out.
std::size_t lastBlockSize = 0;
std::unique_ptr<unsigned char[]> recordingBlock(std::size_t size) {
  lastBlockSize = size;
  return std::make_unique_for_overwrite<unsigned char[]>(size);
}

// Made on the first input, destroyed at exit, before the standard streams' final flush.
struct Setup {
  Setup() : saved(std::cout.rdbuf(&sink)) {
    Hooks replacement = defaultHooks();
    replacement.calendarSeconds = &fuzzSecond;
    replacement.allocatePacket = &recordingBlock;
    hooks() = replacement;
  }
  ~Setup() { std::cout.rdbuf(saved); }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  NullBuffer sink;
  std::streambuf* saved;
  MemoryFile file{"velquor-config-fuzz"};
};

std::int64_t secondOf(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ULL;
  return static_cast<std::int64_t>(hash >> 1);
}

void checkFailure(const std::string& message) {
  require(!message.empty(), "a failure leaves a message");
  require(message.back() == '\n', "the message ends in a whole line", message);
  const bool knownStart =
      message.rfind("Fatal error: ", 0) == 0 || message.rfind("Command line error: ", 0) == 0;
  require(knownStart, "the first line names a fatal or command-line error", message);
}

// The value width as a reader of the description knows it: the four integer kinds are 4 bytes,
// every other type (the seven real kinds, and unknown types, which the plant draws as reals) 8.
std::size_t widthOf(const std::string& type) {
  return type == "Concentration" || type == "Level" || type == "Quantity" || type == "Volume" ? 4
                                                                                              : 8;
}

std::string_view packetName(const std::string& name) {
  return std::string_view(name.data(), std::min(name.find('\0'), name.size()));
}

struct Selected {
  const Channel* channel;
  std::vector<const Point*> points;
};

// The channels and points that the last generation pass marked fresh, and their packet size;
// channels is the plant's records after that pass, which the result points into.
std::vector<Selected> freshRecords(const std::forward_list<Channel>& channels, std::size_t& size) {
  std::vector<Selected> records;
  size = 8;
  for (const Channel& channel : channels) {
    Selected record{&channel, {}};
    for (const Point& point : channel.points) {
      if (!point.fresh) continue;
      require(channel.fresh, "a fresh point lies in a fresh channel");
      record.points.push_back(&point);
      size += packetName(point.name).size() + 1 + widthOf(point.type);
    }
    if (!channel.fresh) continue;
    require(!record.points.empty(), "a fresh channel has a fresh point");
    size += packetName(channel.name).size() + 5;
    records.push_back(std::move(record));
  }
  return records;
}

bool anyFresh(const Plant& plant) {
  for (const Channel& channel : plant.getChannels()) {
    if (channel.fresh) return true;
    for (const Point& point : channel.points) {
      if (point.fresh) return true;
    }
  }
  return false;
}

class PacketReader {
 public:
  PacketReader(const unsigned char* packet, std::size_t length) : packet(packet), length(length) {}

  std::int32_t int32() {
    require(at + 4 <= length, "an integer field lies inside the packet");
    std::uint32_t bits = 0;
    for (int byte = 3; byte >= 0; --byte)
      bits = bits << 8 | packet[at + static_cast<std::size_t>(byte)];
    at += 4;
    return static_cast<std::int32_t>(bits);
  }

  double real() {
    require(at + 8 <= length, "a real field lies inside the packet");
    std::uint64_t bits = 0;
    for (int byte = 7; byte >= 0; --byte)
      bits = bits << 8 | packet[at + static_cast<std::size_t>(byte)];
    at += 8;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  void name(std::string_view expected) {
    require(at + expected.size() + 1 <= length, "a name lies inside the packet");
    require(std::memcmp(packet + at, expected.data(), expected.size()) == 0 &&
                packet[at + expected.size()] == 0,
            "a name is written up to its first NUL and ended by one", expected);
    at += expected.size() + 1;
  }

  std::size_t offset() const { return at; }

 private:
  const unsigned char* packet;
  std::size_t length;
  std::size_t at = 0;
};

void checkValue(const Point& point, PacketReader& reader) {
  if (widthOf(point.type) == 4) {
    const std::int32_t value = reader.int32();
    require(static_cast<double>(value) == point.value, "an integer is written as drawn");
    const double low = std::trunc(point.min);
    const double high = std::trunc(point.max);
    if (low >= -2147483648.0 && high <= 2147483647.0 && low <= high) {
      require(value >= low && value <= high, "an integer lies within its truncated bounds");
    }
    return;
  }
  const double value = reader.real();
  // Bit for bit: == would take a negative zero for a positive one and refuse every NaN.
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
  require(std::memcmp(&value, &point.value, sizeof value) == 0, "a real is written as drawn");
  if (point.min <= point.max && std::isfinite(point.max - point.min)) {
    require(value >= point.min && value <= point.max, "a real lies within its bounds");
  }
}

void checkBuild(Plant& plant, bool randomSelection) {
  const std::int32_t counted = plant.generateValues(randomSelection);
  std::size_t recomputed = 0;
  const std::forward_list<Channel> channels = plant.getChannels();
  const std::vector<Selected> records = freshRecords(channels, recomputed);
  if (static_cast<std::size_t>(counted) != recomputed) {
    breach("the counted size matches the flags",
           std::to_string(counted) + " counted, " + std::to_string(recomputed) + " recomputed");
  }
  require(randomSelection || records.size() == static_cast<std::size_t>(
                                                   std::distance(channels.begin(), channels.end())),
          "a full selection takes every channel");
  plant.clearFresh();

  lastBlockSize = 0;
  const unsigned char* packet = plant.buildPacket(randomSelection);
  require(!anyFresh(plant), "no flag is left set after a build");
  if (records.empty()) {
    require(packet == nullptr, "an empty selection gives no packet");
    return;
  }
  require(packet != nullptr, "a selection gives a packet");
  require(lastBlockSize == recomputed, "the block has the counted size");
  PacketReader reader(packet, lastBlockSize);
  require(static_cast<std::size_t>(reader.int32()) == recomputed,
          "the length field equals the counted size");
  require(static_cast<std::size_t>(reader.int32()) == records.size(),
          "the channel count equals the channels selected");
  for (const Selected& record : records) {
    require(static_cast<std::size_t>(reader.int32()) == record.points.size(),
            "a point count equals the points selected");
    reader.name(packetName(record.channel->name));
    for (const Point* point : record.points) {
      reader.name(packetName(point->name));
      checkValue(*point, reader);
    }
  }
  require(reader.offset() == recomputed, "the records fill the packet exactly");
}

void checkPrepared(Controller& controller) {
  require(controller.getErrorStream().str().empty(), "a prepared controller has no message");
  Plant* plant = controller.getPlant();
  require(plant != nullptr, "a prepared controller has a plant");
  require(!plant->getChannels().empty(), "a prepared plant has a channel");
  for (const Channel& channel : plant->getChannels()) {
    require(!channel.points.empty(), "every channel of a prepared plant has a point");
  }
  require(!anyFresh(*plant), "a prepared plant has no fresh flag");
  checkBuild(*plant, false);
  checkBuild(*plant, true);
}

}  // namespace
}  // namespace velquor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velquor::fuzz;
  static Setup setup;
  if (size == 0) return 0;
  const auto plantIndex = static_cast<std::int32_t>(data[0] % 10);
  setup.file.write({reinterpret_cast<const char*>(data) + 1, size - 1});
  inputSecond = secondOf(data, size);

  velquor::Controller controller(setup.file.getPath(), plantIndex);
  if (controller.prepare()) {
    checkPrepared(controller);
  } else {
    checkFailure(controller.getErrorStream().str());
  }

  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  velquor::ConfigurationModel model;
  const bool valid = velquor::readConfiguration(text, model, static_cast<std::size_t>(plantIndex));
  require(velquor::findSyntaxFault(text).has_value() != valid,
          "a place where the text stops being JSON is found exactly when the reader refuses it");
  return 0;
}
