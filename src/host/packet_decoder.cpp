#include "velquor/packet_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "format/wire_format.h"
#include "host/text.h"

namespace velquor {

namespace {

// The format's sizes as the offsets and byte counts they are compared with here.
constexpr auto kHeaderSize = static_cast<std::size_t>(kPacketHeaderSize);
constexpr auto kCountBytes = static_cast<std::size_t>(kCountSize);

using NameIndex = std::map<std::string, std::vector<std::size_t>, std::less<>>;

}  // namespace

// The description, and for each name the positions of its entries in ascending order, so that
// a record finds the first entry of its name at or after a position by a binary search.
struct VELQUOR_HOST_HIDDEN PacketDecoder::Index {
  struct Channel {
    std::vector<std::int32_t> widths;  // per point
    NameIndex pointsByName;            // packet name of a point to its positions
  };

  explicit Index(PlantDescription plant) : description(std::move(plant)) {
    channels.reserve(description.channels.size());
    for (std::size_t c = 0; c < description.channels.size(); ++c) {
      const ChannelDescription& channelDescription = description.channels[c];
      channelsByName[std::string(packetName(channelDescription.name))].push_back(c);
      Channel& channel = channels.emplace_back();
      channel.widths.reserve(channelDescription.points.size());
      for (std::size_t p = 0; p < channelDescription.points.size(); ++p) {
        const PointDescription& point = channelDescription.points[p];
        channel.widths.push_back(valueWidth(point.type));
        channel.pointsByName[std::string(packetName(point.name))].push_back(p);
      }
    }
  }

  const PlantDescription description;
  std::vector<Channel> channels;
  NameIndex channelsByName;
};

// One decode: a depth-first search over the ways of matching the packet's records to the
// description. Each record is matched to the first entry of its name that fits; when the rest
// of the packet cannot be matched after that, the next entry of the name is tried. Names are
// unique in most descriptions, and then there is exactly one way and no step is ever undone.
// States already known to fail are remembered, so a description full of repeated names costs
// polynomial time rather than exponential. The search runs on an explicit stack: a packet may
// hold more records than a thread's stack has frames.
class VELQUOR_HOST_HIDDEN PacketDecoder::Search {
 public:
  Search(const Index& index, const unsigned char* bytes, std::size_t size, std::size_t channelCount)
      : index(index), bytes(bytes), size(size), channelCount(channelCount) {}

  // True when every byte was matched; the matching is then in choices.
  bool run();
  DecodedPacket result() const;
  const std::string& getFault() const { return fault; }

 private:
  // Where the search stands between two records.
  struct Cursor {
    std::size_t offset = kHeaderSize;
    std::size_t channelsDone = 0;
    std::size_t nextChannel = 0;  // the first description channel a new record may match
    bool inChannel = false;
    std::size_t channel = 0;     // the matched channel, while inChannel
    std::size_t pointsLeft = 0;  // of the matched channel's record
    std::size_t nextPoint = 0;   // the first point of the channel the next record may match

    // Everything that decides whether the rest of the packet can be matched.
    std::array<std::size_t, 6> key() const {
      return {offset,    channelsDone, inChannel ? channel : nextChannel,
              inChannel, pointsLeft,   nextPoint};
    }
  };

  // One matched record, with the other entries of its name still to try.
  struct Choice {
    Cursor before;
    Cursor after;
    bool isChannel = false;
    std::size_t nameBegin = 0;
    std::size_t nameEnd = 0;     // offset of the name's NUL
    std::size_t pointCount = 0;  // of a channel record
    const std::vector<std::size_t>* candidates = nullptr;
    std::size_t taken = 0;  // the candidate matched, a position in *candidates
  };

  bool open(const Cursor& cursor);
  bool takeFrom(Choice& choice, std::size_t position) const;
  void recordMismatch(const Choice& choice);
  bool findName(std::size_t offset, std::size_t& nul);
  bool wantsFault(std::size_t offset) const { return fault.empty() || offset > faultOffset; }
  void setFault(std::size_t offset, std::string message);
  std::string_view text(std::size_t begin, std::size_t end) const {
    return {reinterpret_cast<const char*>(bytes) + begin, end - begin};
  }

  const Index& index;
  const unsigned char* const bytes;
  const std::size_t size;
  const std::size_t channelCount;

  std::vector<Choice> choices;
  std::set<std::array<std::size_t, 6>> failed;
  // The fault found furthest into the packet; the earliest message wins at the same offset.
  std::string fault;
  std::size_t faultOffset = 0;
};

bool PacketDecoder::Search::run() {
  Cursor cursor;
  for (;;) {
    if (!cursor.inChannel && cursor.channelsDone == channelCount) {
      if (cursor.offset == size) return true;
      if (wantsFault(cursor.offset)) {
        setFault(cursor.offset, concat(plural(size - cursor.offset, "byte"), " at offset ",
                                       cursor.offset, " follow the last channel record"));
      }
    } else if (open(cursor)) {
      cursor = choices.back().after;
      continue;
    }
    failed.insert(cursor.key());
    for (;;) {
      if (choices.empty()) return false;
      Choice& top = choices.back();
      if (takeFrom(top, top.taken + 1)) {
        cursor = top.after;
        break;
      }
      failed.insert(top.before.key());
      choices.pop_back();
    }
  }
}

bool PacketDecoder::Search::findName(std::size_t offset, std::size_t& nul) {
  const void* found = offset < size ? std::memchr(bytes + offset, 0, size - offset) : nullptr;
  if (found == nullptr) {
    if (wantsFault(offset)) {
      setFault(offset,
               concat("name at offset ", offset, " has no NUL before the end of the packet"));
    }
    return false;
  }
  nul = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
  return true;
}

// Reads the record at cursor and matches it to the first entry that fits. False, with the
// fault recorded, when no entry fits.
bool PacketDecoder::Search::open(const Cursor& cursor) {
  Choice choice;
  choice.before = cursor;
  choice.isChannel = !cursor.inChannel;
  std::size_t at = cursor.offset;
  if (choice.isChannel) {
    if (size - at < kCountBytes) {
      if (wantsFault(at)) {
        setFault(at,
                 concat("channel record at offset ", at, " is cut short: its point count needs ",
                        kCountBytes, " bytes, ", size - at, " remain"));
      }
      return false;
    }
    const std::int32_t pointCount = loadInt32(bytes + at);
    if (pointCount < 1) {
      if (wantsFault(at)) {
        setFault(at, concat("channel record at offset ", at, ": point count is ", pointCount,
                            "; a channel carries at least one point"));
      }
      return false;
    }
    choice.pointCount = static_cast<std::size_t>(pointCount);
    at += kCountBytes;
  }
  choice.nameBegin = at;
  if (!findName(at, choice.nameEnd)) return false;

  const std::string_view name = text(choice.nameBegin, choice.nameEnd);
  const NameIndex& names =
      choice.isChannel ? index.channelsByName : index.channels[cursor.channel].pointsByName;
  const auto entries = names.find(name);
  if (entries != names.end()) {
    choice.candidates = &entries->second;
    // Entries before the cursor's position are out of order; start at the first one after.
    const auto first = std::lower_bound(choice.candidates->begin(), choice.candidates->end(),
                                        choice.isChannel ? cursor.nextChannel : cursor.nextPoint);
    if (takeFrom(choice, static_cast<std::size_t>(first - choice.candidates->begin()))) {
      choices.push_back(choice);
      return true;
    }
  }
  recordMismatch(choice);
  return false;
}

// Matches choice's record to the first candidate from position on that fits and leads to no
// state known to fail. The candidates from position on all lie at or after the cursor's
// position, since the list ascends and position never goes back.
bool PacketDecoder::Search::takeFrom(Choice& choice, std::size_t position) const {
  const Cursor& before = choice.before;
  for (; position < choice.candidates->size(); ++position) {
    const std::size_t entry = (*choice.candidates)[position];
    Cursor after = before;
    if (choice.isChannel) {
      if (choice.pointCount > index.channels[entry].widths.size()) continue;
      after.offset = choice.nameEnd + 1;
      after.inChannel = true;
      after.channel = entry;
      after.pointsLeft = choice.pointCount;
      after.nextPoint = 0;
    } else {
      const auto width = static_cast<std::size_t>(index.channels[before.channel].widths[entry]);
      if (size - (choice.nameEnd + 1) < width) continue;
      after.offset = choice.nameEnd + 1 + width;
      after.pointsLeft = before.pointsLeft - 1;
      after.nextPoint = entry + 1;
      if (after.pointsLeft == 0) {
        after.inChannel = false;
        ++after.channelsDone;
        after.nextChannel = before.channel + 1;
        after.channel = 0;
        after.nextPoint = 0;
      }
    }
    if (failed.count(after.key()) != 0) continue;
    choice.after = after;
    choice.taken = position;
    return true;
  }
  return false;
}

// Says why no entry fitted the record: its name is missing, comes out of order, or every entry
// of it that follows refuses the record's point count or value.
void PacketDecoder::Search::recordMismatch(const Choice& choice) {
  const std::size_t at = choice.isChannel ? choice.before.offset : choice.nameBegin;
  if (!wantsFault(at)) return;
  const Cursor& before = choice.before;
  const std::string name = quoted(text(choice.nameBegin, choice.nameEnd));
  const std::size_t next = choice.isChannel ? before.nextChannel : before.nextPoint;
  const bool anyAfter = choice.candidates != nullptr && !choice.candidates->empty() &&
                        choice.candidates->back() >= next;
  const PlantDescription& plant = index.description;

  if (choice.isChannel) {
    if (choice.candidates == nullptr) {
      setFault(at, concat("channel ", name, " at offset ", at, " is not in the description"));
    } else if (!anyAfter) {
      setFault(at, concat("channel ", name, " at offset ", at,
                          " is out of order: no channel of that name follows channel ",
                          quoted(plant.channels[next - 1].name), " in the description"));
    } else {
      std::size_t most = 0;
      for (const std::size_t entry : *choice.candidates) {
        if (entry >= next) most = std::max(most, index.channels[entry].widths.size());
      }
      if (choice.pointCount > most) {
        setFault(at, concat("channel ", name, " at offset ", at, " has a point count of ",
                            choice.pointCount, ", more than the ", plural(most, "point"),
                            " the description gives it"));
      } else {
        setFault(at, concat("channel ", name, " at offset ", at,
                            " matches no entry of that name in the description"));
      }
    }
    return;
  }

  const ChannelDescription& channel = plant.channels[before.channel];
  if (choice.candidates == nullptr) {
    setFault(at, concat("point ", name, " at offset ", at, " is not in channel ",
                        quoted(channel.name), " of the description"));
  } else if (!anyAfter) {
    setFault(at, concat("point ", name, " at offset ", at,
                        " is out of order: no point of that name follows point ",
                        quoted(packetName(channel.points[next - 1].name)), " in channel ",
                        quoted(channel.name)));
  } else {
    const std::size_t valueAt = choice.nameEnd + 1;
    std::size_t width = 0;
    for (const std::size_t entry : *choice.candidates) {
      if (entry >= next) {
        width = static_cast<std::size_t>(index.channels[before.channel].widths[entry]);
        break;
      }
    }
    if (size - valueAt < width) {
      setFault(at, concat("value of point ", name, " at offset ", valueAt, " needs ", width,
                          " bytes, ", size - valueAt, " remain"));
    } else {
      setFault(at, concat("point ", name, " at offset ", at, " matches no entry of that name in ",
                          "channel ", quoted(channel.name)));
    }
  }
}

void PacketDecoder::Search::setFault(std::size_t offset, std::string message) {
  fault = std::move(message);
  faultOffset = offset;
}

DecodedPacket PacketDecoder::Search::result() const {
  const PlantDescription& plant = index.description;
  DecodedPacket packet;
  packet.length = static_cast<std::int32_t>(size);
  packet.channels.reserve(channelCount);
  for (const Choice& choice : choices) {
    const std::size_t entry = (*choice.candidates)[choice.taken];
    if (choice.isChannel) {
      DecodedChannel& channel = packet.channels.emplace_back();
      channel.index = entry;
      channel.name = text(choice.nameBegin, choice.nameEnd);
      channel.points.reserve(choice.pointCount);
      continue;
    }
    const std::size_t channelIndex = choice.before.channel;
    DecodedPoint& point = packet.channels.back().points.emplace_back();
    point.index = entry;
    point.name = text(choice.nameBegin, choice.nameEnd);
    point.type = plant.channels[channelIndex].points[entry].type;
    const unsigned char* value = bytes + choice.nameEnd + 1;
    if (index.channels[channelIndex].widths[entry] == kIntegerWidth) {
      point.value = loadInt32(value);
    } else {
      point.value = loadDouble(value);
    }
  }
  return packet;
}

PacketDecoder::PacketDecoder(PlantDescription description)
    : index(std::make_shared<const Index>(std::move(description))) {}

const PlantDescription& PacketDecoder::getDescription() const { return index->description; }

DecodeError::DecodeError(const std::string& what) : std::runtime_error(what) {}
DecodeError::~DecodeError() = default;

DecodedPacket PacketDecoder::decode(const std::vector<unsigned char>& bytes) const {
  return decode(bytes.data(), bytes.size());
}

DecodedPacket PacketDecoder::decode(const unsigned char* bytes, std::size_t size) const {
  if (bytes == nullptr || size < kHeaderSize) {
    throw DecodeError(concat("packet too short: ", bytes == nullptr ? 0 : size,
                             " bytes, the header alone takes ", kHeaderSize));
  }
  const std::int32_t length = loadInt32(bytes);
  if (length < 0 || static_cast<std::size_t>(length) != size) {
    throw DecodeError(concat("length field says ", length, " bytes but the packet has ", size));
  }
  const std::int32_t channelCount = loadInt32(bytes + kCountBytes);
  if (channelCount < 1) {
    throw DecodeError(
        concat("channel count is ", channelCount, "; a packet carries at least one channel"));
  }
  const std::size_t described = index->description.channels.size();
  if (static_cast<std::size_t>(channelCount) > described) {
    throw DecodeError(concat("channel count ", channelCount, " exceeds the ",
                             plural(described, "channel"), " of the description"));
  }

  Search search(*index, bytes, size, static_cast<std::size_t>(channelCount));
  if (!search.run()) throw DecodeError(search.getFault());
  return search.result();
}

}  // namespace velquor
