#include "velquor/recording_check.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "host/recording_reader.h"
#include "host/text.h"
#include "velquor/capture.h"
#include "velquor/packet_decoder.h"

namespace velquor {

namespace {

// By time or by order, a recorded packet is looked for among this many sent packets not yet
// recorded, and one that this many later packets have been recorded past is counted missing.
constexpr std::size_t kLookahead = 64;
// By time or by order, a record equal to one of this many packets recorded last is a duplicate.
constexpr std::size_t kRecent = 64;

constexpr std::array<const char*, kRecordingFaultCount> kIds = {
    "packet-missing", "packet-duplicated", "packet-out-of-order", "value-changed", "point-missing",
    "point-not-sent", "point-misplaced",   "time-skew",           "plant-wrong"};

struct SentValue {
  std::uint32_t point = 0;  // the point's place among all of the description's points
  bool integer = false;
  double value = 0.0;
};

struct SentPacket {
  std::uint64_t sequence = 0;
  std::int64_t time = 0;
  std::vector<SentValue> values;
  bool matched = false;
  // Sent as bytes that do not decode (a malformed packet a scenario injects): no recording is
  // expected to hold it, so it stands matched from the start and is never counted missing.
  bool undecodable = false;
};

// Hashes std::string and std::string_view alike, so that a lookup needs no string made.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};

// "-0", "1.5", "nan" for a real; digits for an integer.
std::string valueText(double value, bool integer) {
  if (integer && std::isfinite(value) && std::fabs(value) < 9.0e15) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  return shortestDouble(value);
}

std::string recordedText(const RecordedValue& value) {
  return value.null ? std::string("null") : shortestDouble(value.value);
}

// The distance between two doubles in steps of the double grid; +0 and -0 are one place.
std::uint64_t ulpDistance(double a, double b) {
  const auto ordered = [](double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
  };
  const std::int64_t x = ordered(a);
  const std::int64_t y = ordered(b);
  return x > y ? static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(y)
               : static_cast<std::uint64_t>(y) - static_cast<std::uint64_t>(x);
}

class Check {
 public:
  Check(const std::string& sentPath, const std::string& recordedPath,
        const RecordingCheckOptions& options,
        const std::function<void(const RecordingFinding&)>& onFirst)
      : options(options),
        onFirst(onFirst),
        sentPath(sentPath),
        capture(sentPath),
        decoder(capture.getDescription()),
        plant(capture.getPlantNumber()),
        recording(recordedPath, options) {
    const PlantDescription& description = capture.getDescription();
    for (const ChannelView channel : description.getChannels()) {
      channelStarts.push_back(static_cast<std::uint32_t>(pointNames.size()));
      // A packet carries a name up to its first NUL; a repeated name finds its first point.
      const std::string_view channelName =
          channel.getName().substr(0, channel.getName().find('\0'));
      auto& points = channels.try_emplace(std::string(channelName)).first->second;
      for (const PointView point : channel.getPoints()) {
        const std::string_view name = point.getName().substr(0, point.getName().find('\0'));
        points.try_emplace(std::string(name), static_cast<std::uint32_t>(pointNames.size()));
        pointNames.push_back("point " + quoted(name) + " of channel " + quoted(channelName));
      }
    }
    slots.assign(pointNames.size(), kFree);
    result.match = recording.hasNumbers() ? RecordingMatch::byNumber
                   : recording.hasTimes() ? RecordingMatch::byTime
                                          : RecordingMatch::byOrder;
  }

  RecordingCheckResult run() {
    RecordedPacket packet;
    while (recording.next(packet)) {
      ++result.recorded;
      if (result.match == RecordingMatch::byNumber) {
        byNumber(packet);
      } else {
        byContent(packet);
      }
    }
    while (readSent()) {
    }
    while (!window.empty()) popFront();
    for (std::size_t i = 0; i < kRecordingFaultCount; ++i) {
      if (findings[i].count != 0) result.faults.push_back(findings[i]);
    }
    result.sent = sentCount;
    return std::move(result);
  }

 private:
  static constexpr std::int32_t kFree = -1;

  // Appends the capture's next packet to the window; false at its end.
  bool readSent() {
    if (sentEnded) return false;
    CapturedPacket captured;
    if (!capture.next(captured)) {
      sentEnded = true;
      return false;
    }
    ++sentCount;
    SentPacket& sent = window.emplace_back();
    sent.sequence = captured.sequence;
    sent.time = captured.receivedAt;
    DecodedPacket decoded;
    try {
      decoded = decoder.decode(captured.bytes);
    } catch (const DecodeError&) {
      sent.undecodable = true;
      sent.matched = true;
      ++matchedInWindow;
      ++result.undecodable;
      return true;
    }
    for (const DecodedChannel& channel : decoded.channels) {
      for (const DecodedPoint& point : channel.points) {
        const std::uint32_t place =
            channelStarts[channel.index] + static_cast<std::uint32_t>(point.index);
        const bool integer = std::holds_alternative<std::int32_t>(point.value);
        sent.values.push_back({place, integer,
                               integer ? static_cast<double>(std::get<std::int32_t>(point.value))
                                       : std::get<double>(point.value)});
      }
    }
    return true;
  }

  // The oldest packet of the window leaves it: counted missing when nothing recorded it. By
  // time and order it is kept among the recent ones for duplicates.
  void popFront() {
    SentPacket& front = window.front();
    if (front.undecodable) {
      if (matchedInWindow > 0) --matchedInWindow;
    } else if (front.matched) {
      if (!runs.empty() && runs.back().second + 1 == front.sequence) {
        runs.back().second = front.sequence;
      } else {
        runs.emplace_back(front.sequence, front.sequence);
      }
      if (result.match != RecordingMatch::byNumber) {
        recent.push_back(std::move(front));
        if (recent.size() > kRecent) recent.pop_front();
      }
      if (matchedInWindow > 0) --matchedInWindow;
    } else {
      note(RecordingFault::packetMissing, front.sequence, [&] {
        return "packet " + std::to_string(front.sequence) + " (sent at time_ns " +
               std::to_string(front.time) + ", plant " + std::to_string(plant) +
               ") is not in the recording";
      });
    }
    window.pop_front();
  }

  bool recordedBefore(std::uint64_t number) const {
    const auto after =
        std::upper_bound(runs.begin(), runs.end(), number,
                         [](std::uint64_t n, const std::pair<std::uint64_t, std::uint64_t>& run) {
                           return n < run.first;
                         });
    return after != runs.begin() && std::prev(after)->second >= number;
  }

  std::string lineOf(const RecordedPacket& packet) const {
    return "line " + std::to_string(packet.line);
  }

  void byNumber(const RecordedPacket& packet) {
    const std::uint64_t number = *packet.number;
    while (sentCount < number && readSent()) {
      while (window.size() > options.window) popFront();
    }
    if (number == 0 || number > sentCount) {
      note(RecordingFault::pointNotSent, number, [&] {
        return "packet " + std::to_string(number) + " at " + lineOf(packet) +
               " was never sent: the capture holds packets 1 to " + std::to_string(sentCount);
      });
      return;
    }
    const std::uint64_t floor = window.empty() ? sentCount + 1 : window.front().sequence;
    if (number < floor) {
      if (recordedBefore(number)) {
        duplicated(number, packet);
      } else {
        note(RecordingFault::packetOutOfOrder, number, [&] {
          return "packet " + std::to_string(number) + " is recorded at " + lineOf(packet) +
                 ", more than " + std::to_string(options.window) +
                 " packets after its place (the window): it was counted missing, its values "
                 "not compared";
        });
      }
      return;
    }
    SentPacket& sent = window[number - floor];
    if (sent.undecodable) {
      note(RecordingFault::pointNotSent, number, [&] {
        return "packet " + std::to_string(number) + " at " + lineOf(packet) +
               " was sent as bytes that do not decode: no record of it was expected";
      });
      return;
    }
    if (sent.matched) {
      duplicated(number, packet);
      return;
    }
    matched(sent, packet, true);
    while (!window.empty() && window.front().matched) popFront();
  }

  void duplicated(std::uint64_t number, const RecordedPacket& packet) {
    note(RecordingFault::packetDuplicated, number, [&] {
      return "packet " + std::to_string(number) + " is recorded again at " + lineOf(packet);
    });
  }

  // sent is the packet the record packet stands for: its order, plant, time and values.
  void matched(SentPacket& sent, const RecordedPacket& packet, bool byNumber) {
    sent.matched = true;
    ++matchedInWindow;
    if (sent.sequence < latestMatched) {
      note(RecordingFault::packetOutOfOrder, sent.sequence, [&] {
        return "packet " + std::to_string(sent.sequence) + " is recorded at " + lineOf(packet) +
               ", after packet " + std::to_string(latestMatched) + ", which was sent after it";
      });
    }
    latestMatched = std::max(latestMatched, sent.sequence);
    if (packet.plant && *packet.plant != plant) {
      note(RecordingFault::plantWrong, sent.sequence, [&] {
        return "packet " + std::to_string(sent.sequence) + " is recorded under plant " +
               std::to_string(*packet.plant) + " at " + lineOf(packet) + "; plant " +
               std::to_string(plant) + " sent it";
      });
    }
    if (byNumber && packet.time) {
      const std::int64_t skew = *packet.time - sent.time;
      if (skew > options.timeTolerance || -skew > options.timeTolerance) {
        note(RecordingFault::timeSkew, sent.sequence, [&] {
          return "packet " + std::to_string(sent.sequence) + " is recorded with time_ns " +
                 std::to_string(*packet.time) + " at " + lineOf(packet) + ", " +
                 shortestDouble(static_cast<double>(skew) / 1e9) +
                 " s from the time it was sent (" + std::to_string(sent.time) +
                 "); the tolerance is " +
                 shortestDouble(static_cast<double>(options.timeTolerance) / 1e9) + " s";
        });
      }
    }
    compare(sent, packet, true);
  }

  // By time or by order: the first packet not yet recorded (within the time tolerance, by time)
  // whose values the record holds exactly; else a duplicate of one recorded; else the first such
  // packet, its differences counted.
  void byContent(const RecordedPacket& packet) {
    const bool byTime = result.match == RecordingMatch::byTime;
    const auto tooEarly = [&](const SentPacket& sent) {
      return byTime && sent.time + options.timeTolerance < *packet.time;
    };
    const auto tooLate = [&](const SentPacket& sent) {
      return byTime && sent.time - options.timeTolerance > *packet.time;
    };
    for (;;) {
      const std::size_t unmatched = window.size() - matchedInWindow;
      const bool enough = unmatched >= kLookahead && (!byTime || tooLate(window.back()));
      if (enough || !readSent()) break;
      while (window.size() > options.window) popFront();
    }
    SentPacket* first = nullptr;
    SentPacket* chosen = nullptr;
    std::size_t looked = 0;
    for (SentPacket& sent : window) {
      if (sent.matched) continue;
      if (tooLate(sent) || looked == kLookahead) break;
      ++looked;
      if (tooEarly(sent)) continue;
      if (first == nullptr) first = &sent;
      if (compare(sent, packet, false)) {
        chosen = &sent;
        break;
      }
    }
    if (chosen == nullptr) {
      const auto same = [&](const SentPacket& sent) {
        return sent.matched && !sent.undecodable && !tooEarly(sent) && !tooLate(sent) &&
               compare(sent, packet, false);
      };
      const auto again = std::find_if(recent.rbegin(), recent.rend(), same);
      const auto inWindow = std::find_if(window.begin(), window.end(), same);
      if (again != recent.rend() || inWindow != window.end()) {
        duplicated(again != recent.rend() ? again->sequence : inWindow->sequence, packet);
        return;
      }
      chosen = first;
    }
    if (chosen == nullptr) {
      note(RecordingFault::pointNotSent, 0, [&] {
        return "the packet at " + lineOf(packet) +
               (byTime ? ", time_ns " + std::to_string(*packet.time) +
                             ", matches no packet sent within " +
                             shortestDouble(static_cast<double>(options.timeTolerance) / 1e9) + " s"
                       : " matches no packet sent");
      });
      return;
    }
    matched(*chosen, packet, false);
    while (!window.empty() && (window.front().matched || matchedInWindow >= kLookahead)) {
      popFront();
    }
  }

  bool same(const SentValue& sent, const RecordedValue& recorded) {
    if (recorded.null) return !sent.integer && !std::isfinite(sent.value);
    const double a = sent.value;
    const double b = recorded.value;
    if (sent.integer) return a == b;
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (options.toleranceUlps == 0 && options.relativeTolerance == 0.0) {
      return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    }
    if (a == b) return true;
    if (options.relativeTolerance > 0.0 &&
        std::fabs(a - b) <= options.relativeTolerance * std::max(std::fabs(a), std::fabs(b))) {
      return true;
    }
    return options.toleranceUlps > 0 && ulpDistance(a, b) <= options.toleranceUlps;
  }

  // The place of the recorded value's point among the description's points, or nothing for
  // names the description does not hold.
  std::optional<std::uint32_t> placeOf(const RecordedValue& value) {
    if (cachedChannel == nullptr || value.channel != cachedChannelName) {
      const auto found = channels.find(std::string_view(value.channel));
      cachedChannel = found == channels.end() ? nullptr : &found->second;
      cachedChannelName = value.channel;
      if (cachedChannel == nullptr) return std::nullopt;
    }
    const auto point = cachedChannel->find(std::string_view(value.point));
    if (point == cachedChannel->end()) return std::nullopt;
    return point->second;
  }

  std::string pointName(const RecordedValue& value) {
    const std::optional<std::uint32_t> place = placeOf(value);
    return place ? pointNames[*place]
                 : "point " + quoted(value.point) + " of channel " + quoted(value.channel);
  }

  // Compares the values; with report, counts each difference and the largest one. True when
  // every value is as sent, each once.
  bool compare(const SentPacket& sent, const RecordedPacket& packet, bool report) {
    for (std::size_t i = 0; i < sent.values.size(); ++i) {
      if (slots[sent.values[i].point] == kFree)
        slots[sent.values[i].point] = static_cast<std::int32_t>(i);
    }
    used.assign(sent.values.size(), false);
    wrong.clear();     // recorded values that differ from their point's: (recorded, sent)
    unplaced.clear();  // recorded values for points the packet did not carry
    for (std::size_t r = 0; r < packet.size; ++r) {
      const RecordedValue& value = packet.values[r];
      const std::optional<std::uint32_t> place = placeOf(value);
      const std::int32_t slot = place ? slots[*place] : kFree;
      if (slot == kFree || used[static_cast<std::size_t>(slot)]) {
        unplaced.push_back(r);
        if (!report) break;
        continue;
      }
      const SentValue& expected = sent.values[static_cast<std::size_t>(slot)];
      used[static_cast<std::size_t>(slot)] = true;
      if (report && !value.null && std::isfinite(value.value) && std::isfinite(expected.value)) {
        const double difference = std::fabs(value.value - expected.value);
        result.largestDifference = std::max(result.largestDifference.value_or(0.0), difference);
      }
      if (!same(expected, value)) {
        wrong.emplace_back(r, static_cast<std::size_t>(slot));
        if (!report) break;
      }
    }
    for (const SentValue& value : sent.values) slots[value.point] = kFree;
    const bool whole = std::all_of(used.begin(), used.end(), [](bool u) { return u; });
    const bool equal = wrong.empty() && unplaced.empty() && whole;
    if (!report || equal) return equal;

    // A value that is another point's of the packet, whose own record differs or is missing,
    // was recorded under the wrong point.
    std::vector<bool> given(sent.values.size(), false);  // a misplaced value is that point's
    const auto misplacedFrom = [&](const RecordedValue& value) -> std::optional<std::size_t> {
      for (std::size_t s = 0; s < sent.values.size(); ++s) {
        if (given[s]) continue;
        const bool ownWrong = !used[s] || std::any_of(wrong.begin(), wrong.end(),
                                                      [s](const auto& w) { return w.second == s; });
        if (ownWrong && same(sent.values[s], value)) return s;
      }
      return std::nullopt;
    };
    const auto misplaced = [&](const RecordedValue& value, std::size_t from) {
      given[from] = true;
      note(RecordingFault::pointMisplaced, sent.sequence, [&] {
        return "packet " + std::to_string(sent.sequence) + ", " + pointName(value) + ": recorded " +
               recordedText(value) + " at line " + std::to_string(value.line) +
               ", the value the packet sent for " + pointNames[sent.values[from].point];
      });
    };
    for (const auto& pair : wrong) {
      // Named apart from the pair: clang 14 lets no lambda capture a structured binding.
      const std::size_t r = pair.first;
      const std::size_t s = pair.second;
      const RecordedValue& value = packet.values[r];
      if (const std::optional<std::size_t> from = misplacedFrom(value)) {
        misplaced(value, *from);
        continue;
      }
      note(RecordingFault::valueChanged, sent.sequence, [&] {
        return "packet " + std::to_string(sent.sequence) + ", " + pointNames[sent.values[s].point] +
               ": sent " + valueText(sent.values[s].value, sent.values[s].integer) + ", recorded " +
               recordedText(value) + " at line " + std::to_string(value.line);
      });
    }
    for (const std::size_t r : unplaced) {
      const RecordedValue& value = packet.values[r];
      if (const std::optional<std::size_t> from = misplacedFrom(value)) {
        misplaced(value, *from);
        continue;
      }
      note(RecordingFault::pointNotSent, sent.sequence, [&] {
        return "packet " + std::to_string(sent.sequence) + ", " + pointName(value) + ": recorded " +
               recordedText(value) + " at line " + std::to_string(value.line) +
               ", but the packet did not carry the point";
      });
    }
    for (std::size_t s = 0; s < sent.values.size(); ++s) {
      if (used[s] || given[s]) continue;
      note(RecordingFault::pointMissing, sent.sequence, [&] {
        return "packet " + std::to_string(sent.sequence) + ", " + pointNames[sent.values[s].point] +
               ": sent " + valueText(sent.values[s].value, sent.values[s].integer) +
               ", not in the packet's record at " + lineOf(packet);
      });
    }
    return false;
  }

  template <typename Message>
  void note(RecordingFault fault, std::uint64_t packet, const Message& message) {
    RecordingFinding& finding = findings[static_cast<std::size_t>(fault)];
    if (finding.count++ != 0) return;
    finding.fault = fault;
    finding.firstPacket = packet;
    finding.message = message();
    if (onFirst) {
      RecordingFinding first = finding;
      onFirst(first);
    }
  }

  const RecordingCheckOptions& options;
  const std::function<void(const RecordingFinding&)>& onFirst;
  std::string sentPath;
  CaptureReader capture;
  PacketDecoder decoder;
  std::int32_t plant = 0;
  RecordingReader recording;

  // The description's points, in one row: each channel's first place, the names as messages
  // give them, and which hold integers.
  std::vector<std::uint32_t> channelStarts;
  std::vector<std::string> pointNames;
  using PointPlaces = std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>>;
  std::unordered_map<std::string, PointPlaces, NameHash, std::equal_to<>> channels;
  const PointPlaces* cachedChannel = nullptr;
  std::string cachedChannelName;

  // Scratch of compare(): each point's place in the sent packet (kFree between calls).
  std::vector<std::int32_t> slots;
  std::vector<bool> used;
  std::vector<std::pair<std::size_t, std::size_t>> wrong;
  std::vector<std::size_t> unplaced;

  // The sent packets from the oldest not yet recorded on; runs of the numbers recorded before
  // it, as [first, last]; by time and order, the packets recorded last.
  std::deque<SentPacket> window;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  std::deque<SentPacket> recent;
  std::size_t matchedInWindow = 0;
  std::uint64_t sentCount = 0;
  bool sentEnded = false;
  std::uint64_t latestMatched = 0;

  std::array<RecordingFinding, kRecordingFaultCount> findings{};
  RecordingCheckResult result;
};

}  // namespace

const char* recordingFaultId(RecordingFault fault) { return kIds[static_cast<std::size_t>(fault)]; }

RecordingCheckResult checkRecording(const std::string& sent, const std::string& recorded,
                                    const RecordingCheckOptions& options,
                                    const std::function<void(const RecordingFinding&)>& onFirst) {
  if (options.window == 0) throw std::invalid_argument("the window must hold 1 packet or more");
  if (options.timeTolerance < 0) throw std::invalid_argument("the time tolerance is below 0");
  if (!(options.relativeTolerance >= 0.0) || !std::isfinite(options.relativeTolerance)) {
    throw std::invalid_argument("the relative tolerance must be a finite number of 0 or more");
  }
  Check check(sent, recorded, options, onFirst);
  return check.run();
}

}  // namespace velquor
