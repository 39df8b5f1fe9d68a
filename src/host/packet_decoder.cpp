#include "velquor/packet_decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "format/wire_format.h"
#include "host/plant_description_tables.h"
#include "host/text.h"

namespace velquor {

namespace {

// The format's sizes as the offsets and byte counts they are compared with here.
constexpr auto kHeaderSize = static_cast<std::size_t>(kPacketHeaderSize);
constexpr auto kCountBytes = static_cast<std::size_t>(kCountSize);

// The fewest bytes a point record takes (an empty name's NUL, an integer), and a channel record
// (its point count, an empty name's NUL, one point).
constexpr std::size_t kSmallestPointRecord = 1 + 4;
constexpr std::size_t kSmallestChannelRecord = kCountBytes + 1 + kSmallestPointRecord;

// How many entries from the first one a record may match are compared with its name before the
// entries of that name are searched for: a full packet matches the first, a random selection
// skips one entry in two on average.
constexpr std::size_t kEntriesProbed = 8;

// True when a packet carries a name written whole in the description as carried: up to the
// whole name's first NUL.
bool carriedAs(std::string_view whole, std::string_view carried) {
  return whole.size() >= carried.size() &&
         std::memcmp(whole.data(), carried.data(), carried.size()) == 0 &&
         (whole.size() == carried.size() || whole[carried.size()] == '\0');
}

// Order of entries by carried name, then by position.
bool carriedBefore(std::string_view a, std::uint32_t aEntry, std::string_view b,
                   std::uint32_t bEntry) {
  const int order = packetName(a).compare(packetName(b));
  return order < 0 || (order == 0 && aEntry < bEntry);
}

}  // namespace

// The description, and for the channels and for the points of each channel the entries sorted
// by carried name and then position, so that a record finds the entries of its name, ascending,
// by a binary search. What it adds to the description is 4 bytes per point and 12 per channel.
struct VELQUOR_HOST_HIDDEN PacketDecoder::Index {
  // Entries of one name, ascending.
  struct Candidates {
    const std::uint32_t* first = nullptr;
    std::size_t count = 0;

    bool empty() const { return count == 0; }
    std::uint32_t operator[](std::size_t position) const { return first[position]; }
    std::uint32_t back() const { return first[count - 1]; }
  };

  explicit Index(PlantDescription plant)
      : description(std::move(plant)), pointTypes(PlantDescriptionTables::pointTypes(description)) {
    for (const std::string& type : PlantDescriptionTables::typeNames(description)) {
      typeWidths.push_back(static_cast<std::uint8_t>(kindWidth(type)));
    }
    const std::size_t channelCount = description.getChannelCount();
    channelOrder.resize(channelCount);
    firstPoints.reserve(channelCount + 1);
    for (std::size_t c = 0; c < channelCount; ++c) {
      channelOrder[c] = static_cast<std::uint32_t>(c);
      firstPoints.push_back(PlantDescriptionTables::firstPoint(description, c));
    }
    firstPoints.push_back(description.getPointCount());
    std::sort(channelOrder.begin(), channelOrder.end(), [this](std::uint32_t a, std::uint32_t b) {
      return carriedBefore(channelName(a), a, channelName(b), b);
    });
    pointOrder.resize(description.getPointCount());
    for (std::size_t c = 0; c < channelCount; ++c) {
      const auto first = pointOrder.begin() + static_cast<std::ptrdiff_t>(firstPoints[c]);
      const auto end = pointOrder.begin() + static_cast<std::ptrdiff_t>(firstPoints[c + 1]);
      for (auto at = first; at != end; ++at) *at = static_cast<std::uint32_t>(at - first);
      const ChannelView channel = description.getChannel(c);
      std::sort(first, end, [&channel](std::uint32_t a, std::uint32_t b) {
        return carriedBefore(channel.getPoint(a).getName(), a, channel.getPoint(b).getName(), b);
      });
    }
  }

  std::size_t pointCount(std::size_t channel) const {
    return firstPoints[channel + 1] - firstPoints[channel];
  }
  std::string_view channelName(std::size_t channel) const {
    return description.getChannel(channel).getName();
  }
  std::string_view pointName(std::size_t channel, std::size_t point) const {
    return description.getChannel(channel).getPoint(point).getName();
  }
  std::size_t width(std::size_t channel, std::size_t point) const {
    return typeWidths[pointTypes[firstPoints[channel] + point]];
  }
  std::string_view type(std::size_t channel, std::size_t point) const {
    return PlantDescriptionTables::typeNames(description)[pointTypes[firstPoints[channel] + point]];
  }

  // The channels whose names are carried as name.
  Candidates channelsCarrying(std::string_view name) const {
    return carrying(
        channelOrder.data(), channelOrder.size(),
        [this](std::uint32_t c) { return channelName(c); }, name);
  }
  // The points of channel whose names are carried as name.
  Candidates pointsCarrying(std::size_t channel, std::string_view name) const {
    return carrying(
        pointOrder.data() + firstPoints[channel], pointCount(channel),
        [this, channel](std::uint32_t p) { return pointName(channel, p); }, name);
  }

  // The first channel from next on whose name is carried as name; the channel count when there
  // is none. The few channels from next are compared before the channels of the name are
  // looked up: a channel passed over there does not carry the name.
  std::size_t firstChannelCarrying(std::string_view name, std::size_t next) const {
    const std::size_t end = description.getChannelCount();
    const std::size_t probed = std::min(end, next + kEntriesProbed);
    for (std::size_t channel = next; channel < probed; ++channel) {
      if (carriedAs(channelName(channel), name)) return channel;
    }
    return firstFrom(channelsCarrying(name), probed, end);
  }
  // The same for the points of channel.
  std::size_t firstPointCarrying(std::size_t channel, std::string_view name,
                                 std::size_t next) const {
    const std::size_t end = pointCount(channel);
    const std::size_t probed = std::min(end, next + kEntriesProbed);
    const ChannelView view = description.getChannel(channel);
    for (std::size_t point = next; point < probed; ++point) {
      if (carriedAs(view.getPoint(point).getName(), name)) return point;
    }
    return firstFrom(pointsCarrying(channel, name), probed, end);
  }

  // The first of candidates at or after entry next; end when there is none.
  static std::size_t firstFrom(Candidates candidates, std::size_t next, std::size_t end) {
    const std::uint32_t* const last = candidates.first + candidates.count;
    const std::uint32_t* const found =
        std::lower_bound(candidates.first, last, static_cast<std::uint32_t>(next));
    return found == last ? end : *found;
  }

  const PlantDescription description;
  const std::vector<std::uint32_t>& pointTypes;  // description's, one type row per point
  std::vector<std::uint8_t> typeWidths;          // per type row
  std::vector<std::size_t> firstPoints;          // per channel, and the point count after them
  std::vector<std::uint32_t> channelOrder;
  // The points of channel c at [firstPoints[c], firstPoints[c + 1]), by their place in c.
  std::vector<std::uint32_t> pointOrder;

 private:
  template <typename NameOf>
  static Candidates carrying(const std::uint32_t* sorted, std::size_t count, NameOf nameOf,
                             std::string_view name) {
    const std::uint32_t* const end = sorted + count;
    const std::uint32_t* const first =
        std::lower_bound(sorted, end, name, [&nameOf](std::uint32_t entry, std::string_view key) {
          return packetName(nameOf(entry)) < key;
        });
    const std::uint32_t* const last =
        std::upper_bound(first, end, name, [&nameOf](std::string_view key, std::uint32_t entry) {
          return key < packetName(nameOf(entry));
        });
    return {first, static_cast<std::size_t>(last - first)};
  }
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

  // The search's first descent alone, without its bookkeeping: each record matched to the first
  // entry of its name from the cursor on, the result built into packet as it goes. True when
  // that matches every byte: the search would find the same matching first. False when a
  // record's first entry does not fit or bytes remain; then run() must try the other entries
  // or find the fault to report, and packet holds a part to discard.
  bool runFirstMatching(DecodedPacket& packet) const;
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
    std::size_t nameEnd = 0;       // offset of the name's NUL
    std::size_t pointCount = 0;    // of a channel record
    Index::Candidates candidates;  // empty when no entry carries the name
    std::size_t taken = 0;         // the candidate matched, a position in candidates
  };

  bool open(const Cursor& cursor);
  bool takeFrom(Choice& choice, std::size_t position) const;
  void recordMismatch(const Choice& choice);
  bool findName(std::size_t offset, std::size_t& nul);
  // findName without the fault.
  bool hasName(std::size_t offset, std::size_t& nul) const {
    const void* found = offset < size ? std::memchr(bytes + offset, 0, size - offset) : nullptr;
    if (found == nullptr) return false;
    nul = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
    return true;
  }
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
  choice.candidates =
      choice.isChannel ? index.channelsCarrying(name) : index.pointsCarrying(cursor.channel, name);
  if (!choice.candidates.empty()) {
    // Entries before the cursor's position are out of order; start at the first one after.
    const std::uint32_t* const first = std::lower_bound(
        choice.candidates.first, choice.candidates.first + choice.candidates.count,
        static_cast<std::uint32_t>(choice.isChannel ? cursor.nextChannel : cursor.nextPoint));
    if (takeFrom(choice, static_cast<std::size_t>(first - choice.candidates.first))) {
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
  for (; position < choice.candidates.count; ++position) {
    const std::size_t entry = choice.candidates[position];
    Cursor after = before;
    if (choice.isChannel) {
      if (choice.pointCount > index.pointCount(entry)) continue;
      after.offset = choice.nameEnd + 1;
      after.inChannel = true;
      after.channel = entry;
      after.pointsLeft = choice.pointCount;
      after.nextPoint = 0;
    } else {
      const std::size_t width = index.width(before.channel, entry);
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
  const bool anyAfter = !choice.candidates.empty() && choice.candidates.back() >= next;

  if (choice.isChannel) {
    if (choice.candidates.empty()) {
      setFault(at, concat("channel ", name, " at offset ", at, " is not in the description"));
    } else if (!anyAfter) {
      setFault(at, concat("channel ", name, " at offset ", at,
                          " is out of order: no channel of that name follows channel ",
                          quoted(index.channelName(next - 1)), " in the description"));
    } else {
      std::size_t most = 0;
      for (std::size_t position = 0; position < choice.candidates.count; ++position) {
        const std::size_t entry = choice.candidates[position];
        if (entry >= next) most = std::max(most, index.pointCount(entry));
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

  const std::string channel = quoted(index.channelName(before.channel));
  if (choice.candidates.empty()) {
    setFault(at, concat("point ", name, " at offset ", at, " is not in channel ", channel,
                        " of the description"));
  } else if (!anyAfter) {
    setFault(at, concat("point ", name, " at offset ", at,
                        " is out of order: no point of that name follows point ",
                        quoted(packetName(index.pointName(before.channel, next - 1))),
                        " in channel ", channel));
  } else {
    const std::size_t valueAt = choice.nameEnd + 1;
    std::size_t width = 0;
    for (std::size_t position = 0; position < choice.candidates.count; ++position) {
      const std::size_t entry = choice.candidates[position];
      if (entry >= next) {
        width = index.width(before.channel, entry);
        break;
      }
    }
    if (size - valueAt < width) {
      setFault(at, concat("value of point ", name, " at offset ", valueAt, " needs ", width,
                          " bytes, ", size - valueAt, " remain"));
    } else {
      setFault(at, concat("point ", name, " at offset ", at, " matches no entry of that name in ",
                          "channel ", channel));
    }
  }
}

void PacketDecoder::Search::setFault(std::size_t offset, std::string message) {
  fault = std::move(message);
  faultOffset = offset;
}

bool PacketDecoder::Search::runFirstMatching(DecodedPacket& packet) const {
  // Reserved for no more records than the bytes can hold, whatever the counts claim.
  packet.channels.reserve(std::min(channelCount, size / kSmallestChannelRecord));
  std::size_t at = kHeaderSize;
  std::size_t nextChannel = 0;
  const std::size_t channelTotal = index.description.getChannelCount();
  for (std::size_t record = 0; record < channelCount; ++record) {
    if (size - at < kCountBytes) return false;
    const std::int32_t pointCount = loadInt32(bytes + at);
    if (pointCount < 1) return false;
    at += kCountBytes;
    std::size_t nul = 0;
    if (!hasName(at, nul)) return false;
    const std::string_view channelName = text(at, nul);
    const std::size_t channel = index.firstChannelCarrying(channelName, nextChannel);
    if (channel == channelTotal) return false;
    const std::size_t pointTotal = index.pointCount(channel);
    if (static_cast<std::size_t>(pointCount) > pointTotal) return false;
    DecodedChannel& decoded = packet.channels.emplace_back();
    decoded.index = channel;
    decoded.name = index.channelName(channel).substr(0, channelName.size());
    at = nul + 1;
    decoded.points.reserve(
        std::min(static_cast<std::size_t>(pointCount), (size - at) / kSmallestPointRecord));

    std::size_t nextPoint = 0;
    for (std::int32_t p = 0; p < pointCount; ++p) {
      if (!hasName(at, nul)) return false;
      const std::string_view pointName = text(at, nul);
      const std::size_t point = index.firstPointCarrying(channel, pointName, nextPoint);
      if (point == pointTotal) return false;
      const std::size_t width = index.width(channel, point);
      const std::size_t valueAt = nul + 1;
      if (size - valueAt < width) return false;
      DecodedPoint& value = decoded.points.emplace_back();
      value.index = point;
      value.name = index.pointName(channel, point).substr(0, pointName.size());
      value.type = index.type(channel, point);
      if (width == kIntegerWidth) {
        value.value = loadInt32(bytes + valueAt);
      } else {
        value.value = loadDouble(bytes + valueAt);
      }
      at = valueAt + width;
      nextPoint = point + 1;
    }
    nextChannel = channel + 1;
  }
  return at == size;
}

DecodedPacket PacketDecoder::Search::result() const {
  DecodedPacket packet;
  packet.channels.reserve(channelCount);
  for (const Choice& choice : choices) {
    const std::size_t entry = choice.candidates[choice.taken];
    const std::size_t carried = choice.nameEnd - choice.nameBegin;
    if (choice.isChannel) {
      DecodedChannel& channel = packet.channels.emplace_back();
      channel.index = entry;
      channel.name = index.channelName(entry).substr(0, carried);
      channel.points.reserve(choice.pointCount);
      continue;
    }
    const std::size_t channel = choice.before.channel;
    DecodedPoint& point = packet.channels.back().points.emplace_back();
    point.index = entry;
    point.name = index.pointName(channel, entry).substr(0, carried);
    point.type = index.type(channel, entry);
    const unsigned char* value = bytes + choice.nameEnd + 1;
    if (index.width(channel, entry) == kIntegerWidth) {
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
  const std::size_t described = index->description.getChannelCount();
  if (static_cast<std::size_t>(channelCount) > described) {
    throw DecodeError(concat("channel count ", channelCount, " exceeds the ",
                             plural(described, "channel"), " of the description"));
  }

  Search search(*index, bytes, size, static_cast<std::size_t>(channelCount));
  DecodedPacket packet;
  if (!search.runFirstMatching(packet)) {
    if (!search.run()) throw DecodeError(search.getFault());
    packet = search.result();
  }
  packet.length = length;
  // Shares the index's ownership: the packet's names and types live in its description.
  packet.description = std::shared_ptr<const PlantDescription>(index, &index->description);
  return packet;
}

}  // namespace velquor
