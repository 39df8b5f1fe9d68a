// plant-logger verify run as a user runs it: over a capture that generate writes and the
// recordings replay makes of it, the clean ones and copies with one fault planted each, in both
// formats; over what a logger of a user's own stored from the checking module, against the
// module's VELQUOR_CAPTURE; and over recordings that are not readable, and bad command lines.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "program.h"
#include "velquor/capture.h"

namespace velquor::testing {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDeadline{120000};
constexpr std::uint64_t kPackets = 10000;
constexpr std::uint64_t kTarget = 5000;  // the packet a fault is planted in, or the first after

Finished runLogger(const std::vector<std::string>& arguments) {
  std::vector<std::string> line{VELQUOR_PLANT_LOGGER};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return runProgram(line, kDeadline);
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> splitFields(const std::string& row) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = row.find(',', start);
    fields.push_back(row.substr(start, comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

std::string joinFields(const std::vector<std::string>& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) row += (i == 0 ? "" : ",") + fields[i];
  return row;
}

// The next double above a real's text, written as plant-logger writes reals.
std::string lastBitChanged(const std::string& text) {
  const double value = std::strtod(text.c_str(), nullptr);
  const double changed = std::nextafter(value, INFINITY);
  char digits[32];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, changed).ptr);
}

bool isReal(const std::string& text) { return text.find_first_of(".e") != std::string::npos; }

// A recording as packets, whatever its format: the mutations below work on this and write it
// back in its format. The example configuration's names hold no comma, quote or line end, so
// plant-logger's CSV fields are plain.
class Recording {
 public:
  virtual ~Recording() = default;
  virtual std::string text() const = 0;
  // The packets in recorded order, by their number.
  virtual std::vector<std::uint64_t> order() const = 0;
  virtual void drop(std::uint64_t packet) = 0;
  virtual void duplicate(std::uint64_t packet) = 0;
  virtual void swapWithNext(std::uint64_t packet) = 0;
  // The points of a packet: (channel, point, value text).
  struct Point {
    std::string channel;
    std::string point;
    std::string type;
    std::string value;
  };
  virtual std::vector<Point> points(std::uint64_t packet) const = 0;
  virtual void setPoints(std::uint64_t packet, const std::vector<Point>& points) = 0;
  virtual void addToTime(std::uint64_t packet, std::int64_t nanoseconds) = 0;
  virtual void setPlant(std::uint64_t packet, int plant) = 0;
};

class CsvRecording : public Recording {
 public:
  explicit CsvRecording(const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    header = lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::vector<std::string> fields = splitFields(lines[i]);
      const std::uint64_t number = std::stoull(fields[1]);
      if (packets.empty() || packets.back().first != number) packets.emplace_back(number, Rows{});
      packets.back().second.push_back(std::move(fields));
    }
  }
  std::string text() const override {
    std::vector<std::string> lines{header};
    for (const auto& [number, rows] : packets) {
      for (const auto& row : rows) lines.push_back(joinFields(row));
    }
    return joinLines(lines);
  }
  std::vector<std::uint64_t> order() const override {
    std::vector<std::uint64_t> numbers;
    for (const auto& packet : packets) numbers.push_back(packet.first);
    return numbers;
  }
  void drop(std::uint64_t packet) override { packets.erase(find(packet)); }
  void duplicate(std::uint64_t packet) override {
    const auto at = find(packet);
    packets.insert(at + 1, *at);
  }
  void swapWithNext(std::uint64_t packet) override {
    const auto at = find(packet);
    std::iter_swap(at, at + 1);
  }
  std::vector<Point> points(std::uint64_t packet) const override {
    std::vector<Point> result;
    for (const auto& row : findConst(packet)->second)
      result.push_back({row[2], row[3], row[4], row[5]});
    return result;
  }
  void setPoints(std::uint64_t packet, const std::vector<Point>& points) override {
    Rows& rows = find(packet)->second;
    const Fields model = rows.front();
    rows.clear();
    for (const Point& point : points) {
      Fields row = model;
      row[2] = point.channel;
      row[3] = point.point;
      row[4] = point.type;
      row[5] = point.value;
      rows.push_back(row);
    }
  }
  void addToTime(std::uint64_t packet, std::int64_t nanoseconds) override {
    for (Fields& row : find(packet)->second)
      row[7] = std::to_string(std::stoll(row[7]) + nanoseconds);
  }
  void setPlant(std::uint64_t packet, int plant) override {
    for (Fields& row : find(packet)->second) row[6] = std::to_string(plant);
  }

 private:
  using Fields = std::vector<std::string>;
  using Rows = std::vector<Fields>;
  std::vector<std::pair<std::uint64_t, Rows>>::iterator find(std::uint64_t packet) {
    return std::find_if(packets.begin(), packets.end(),
                        [&](const auto& p) { return p.first == packet; });
  }
  std::vector<std::pair<std::uint64_t, Rows>>::const_iterator findConst(
      std::uint64_t packet) const {
    return std::find_if(packets.begin(), packets.end(),
                        [&](const auto& p) { return p.first == packet; });
  }
  std::string header;
  std::vector<std::pair<std::uint64_t, Rows>> packets;
};

// plant-logger's JSON Lines, a packet per line, taken apart at its fixed layout:
// ...,"channels":[{"name":"C","points":[{"name":"P","type":"T","value":V},...]},...]}
class JsonRecording : public Recording {
 public:
  explicit JsonRecording(const std::string& text) : lines(splitLines(text)) {}
  std::string text() const override { return joinLines(lines); }
  std::vector<std::uint64_t> order() const override {
    std::vector<std::uint64_t> numbers;
    for (const std::string& line : lines) numbers.push_back(numberOf(line));
    return numbers;
  }
  void drop(std::uint64_t packet) override { lines.erase(find(packet)); }
  void duplicate(std::uint64_t packet) override {
    const auto at = find(packet);
    lines.insert(at + 1, *at);
  }
  void swapWithNext(std::uint64_t packet) override {
    const auto at = find(packet);
    std::iter_swap(at, at + 1);
  }
  std::vector<Point> points(std::uint64_t packet) const override {
    const std::string& line = *std::find_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return numberOf(l) == packet; });
    std::vector<Point> result;
    const boost::json::value record = boost::json::parse(line);
    // The values' texts come from the line itself, in order, so that none is rewritten.
    std::size_t at = 0;
    for (const boost::json::value& channel : record.at("channels").as_array()) {
      for (const boost::json::value& point : channel.at("points").as_array()) {
        at = line.find("\"value\":", at) + 8;
        const std::size_t end = line.find('}', at);
        result.push_back({std::string(channel.at("name").as_string()),
                          std::string(point.at("name").as_string()),
                          std::string(point.at("type").as_string()), line.substr(at, end - at)});
      }
    }
    return result;
  }
  void setPoints(std::uint64_t packet, const std::vector<Point>& points) override {
    std::string& line = *find(packet);
    std::string channels = "\"channels\":[";
    for (std::size_t i = 0; i < points.size(); ++i) {
      const bool opens = i == 0 || points[i].channel != points[i - 1].channel;
      if (opens) {
        if (i != 0) channels += "]},";
        channels += "{\"name\":\"" + points[i].channel + "\",\"points\":[";
      } else {
        channels += ",";
      }
      channels += "{\"name\":\"" + points[i].point + "\",\"type\":\"" + points[i].type +
                  "\",\"value\":" + points[i].value + "}";
    }
    channels += "]}]}";
    line = line.substr(0, line.find("\"channels\":[")) + channels;
  }
  void addToTime(std::uint64_t packet, std::int64_t nanoseconds) override {
    replaceNumber(*find(packet), "\"time_ns\":", [&](std::int64_t t) { return t + nanoseconds; });
  }
  void setPlant(std::uint64_t packet, int plant) override {
    replaceNumber(*find(packet), "\"plant_number\":", [&](std::int64_t) { return plant; });
  }

 private:
  static std::uint64_t numberOf(const std::string& line) {
    const std::size_t at = line.find("\"packet\":") + 9;
    return std::stoull(line.substr(at, line.find(',', at) - at));
  }
  static void replaceNumber(std::string& line, const std::string& key,
                            const std::function<std::int64_t(std::int64_t)>& change) {
    const std::size_t at = line.find(key) + key.size();
    const std::size_t end = line.find(',', at);
    line.replace(at, end - at, std::to_string(change(std::stoll(line.substr(at, end - at)))));
  }
  std::vector<std::string>::iterator find(std::uint64_t packet) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return numberOf(l) == packet; });
  }
  std::vector<std::string> lines;
};

// What verify found: its exit, its lines and its report.
struct Verdict {
  int status = -1;
  std::string err;
  boost::json::value report;
};

class PlantLoggerVerifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder =
        std::filesystem::temp_directory_path() / ("velquor-verify-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    sent = (folder / "sent.vqc").string();
    const Finished generated = runLogger({"generate", "--count", std::to_string(kPackets),
                                          "--start", "1734000000", "--record", sent, "--quiet"});
    ASSERT_TRUE(generated.ending && generated.ending->exitCode == 0) << generated.err;
    for (const char* format : {"csv", "jsonl"}) {
      const std::string path = (folder / (std::string("clean.") + format)).string();
      const Finished replayed = runLogger({"replay", sent, "--format", format, "--output", path});
      ASSERT_TRUE(replayed.ending && replayed.ending->exitCode == 0) << replayed.err;
      (std::string(format) == "csv" ? csv : jsonl) = contentsOf(path);
    }
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

  static std::unique_ptr<Recording> recordingOf(const std::string& format) {
    if (format == "csv") return std::make_unique<CsvRecording>(csv);
    return std::make_unique<JsonRecording>(jsonl);
  }

  static Verdict verify(const std::string& name, const std::string& text,
                        std::vector<std::string> options = {}) {
    const std::string recorded = (folder / name).string();
    const std::string report = (folder / (name + ".report.json")).string();
    writeFile(recorded, text);
    std::filesystem::remove(report);
    std::vector<std::string> arguments{"verify", sent, recorded, "--report", report};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const Finished run = runLogger(arguments);
    Verdict verdict;
    verdict.status = run.ending && run.ending->exited ? run.ending->exitCode : -1;
    verdict.err = run.err;
    const std::string written = contentsOf(report);
    if (!written.empty()) verdict.report = boost::json::parse(written);
    EXPECT_EQ(run.out, "");
    return verdict;
  }

  static inline std::filesystem::path folder;
  static inline std::string sent;
  static inline std::string csv;
  static inline std::string jsonl;
};

// The first packet from kTarget on that lacks a point which other packets carry in one of its
// channels, and that point.
std::pair<std::uint64_t, Recording::Point> packetLackingAPoint(const Recording& recording) {
  std::map<std::string, std::vector<Recording::Point>> channels;  // every point seen, in order
  for (std::uint64_t p = 1; p <= 200; ++p) {
    for (const Recording::Point& point : recording.points(p)) {
      auto& known = channels[point.channel];
      if (std::none_of(known.begin(), known.end(),
                       [&](const Recording::Point& k) { return k.point == point.point; })) {
        known.push_back(point);
      }
    }
  }
  for (std::uint64_t p = kTarget;; ++p) {
    const std::vector<Recording::Point> points = recording.points(p);
    for (const Recording::Point& carried : points) {
      for (const Recording::Point& known : channels[carried.channel]) {
        if (std::none_of(points.begin(), points.end(), [&](const Recording::Point& c) {
              return c.channel == known.channel && c.point == known.point;
            })) {
          return {p, known};
        }
      }
    }
  }
}

// The first packet from kTarget on with at least two reals of different values.
std::uint64_t packetWithTwoReals(const Recording& recording) {
  for (std::uint64_t p = kTarget;; ++p) {
    std::set<std::string> reals;
    for (const Recording::Point& point : recording.points(p)) {
      if (isReal(point.value)) reals.insert(point.value);
    }
    if (reals.size() >= 2) return p;
  }
}

struct Mutation {
  const char* name;
  const char* id;  // nothing for the clean copy
  // Plants the fault; returns the packet it lies in.
  std::function<std::uint64_t(Recording&)> plant;
};

const std::vector<Mutation>& mutations() {
  static const std::vector<Mutation> table = {
      {"clean", nullptr, [](Recording&) { return std::uint64_t{0}; }},
      {"drop a packet", "packet-missing",
       [](Recording& r) {
         r.drop(kTarget);
         return kTarget;
       }},
      {"duplicate a packet", "packet-duplicated",
       [](Recording& r) {
         r.duplicate(kTarget);
         return kTarget;
       }},
      // kTarget comes after kTarget + 1, which was sent after it.
      {"swap two packets", "packet-out-of-order",
       [](Recording& r) {
         r.swapWithNext(kTarget);
         return kTarget;
       }},
      {"change a real's last bit", "value-changed",
       [](Recording& r) {
         const std::uint64_t packet = packetWithTwoReals(r);
         std::vector<Recording::Point> points = r.points(packet);
         for (Recording::Point& point : points) {
           if (!isReal(point.value)) continue;
           point.value = lastBitChanged(point.value);
           break;
         }
         r.setPoints(packet, points);
         return packet;
       }},
      {"swap two points' values", "point-misplaced",
       [](Recording& r) {
         const std::uint64_t packet = packetWithTwoReals(r);
         std::vector<Recording::Point> points = r.points(packet);
         std::vector<std::size_t> reals;
         for (std::size_t i = 0; i < points.size(); ++i) {
           if (isReal(points[i].value) &&
               (reals.empty() || points[i].value != points[reals[0]].value)) {
             reals.push_back(i);
           }
         }
         std::swap(points[reals[0]].value, points[reals[1]].value);
         r.setPoints(packet, points);
         return packet;
       }},
      {"add a point the packet lacked", "point-not-sent",
       [](Recording& r) {
         const auto found = packetLackingAPoint(r);
         const std::uint64_t packet = found.first;
         Recording::Point lacked = found.second;
         std::vector<Recording::Point> points = r.points(packet);
         // At the end of its channel's points, as a logger that fills in a last value writes it.
         auto at = std::find_if(points.rbegin(), points.rend(), [&](const Recording::Point& p) {
           return p.channel == lacked.channel;
         });
         lacked.value = "12345";
         points.insert(at.base(), lacked);
         r.setPoints(packet, points);
         return packet;
       }},
      {"remove one point", "point-missing",
       [](Recording& r) {
         std::uint64_t packet = kTarget;
         while (r.points(packet).size() < 2) ++packet;
         std::vector<Recording::Point> points = r.points(packet);
         points.pop_back();
         r.setPoints(packet, points);
         return packet;
       }},
      {"shift a time past the tolerance", "time-skew",
       [](Recording& r) {
         r.addToTime(kTarget, 60'000'000);
         return kTarget;
       }},
      {"change a plant number", "plant-wrong",
       [](Recording& r) {
         r.setPlant(kTarget, 2);
         return kTarget;
       }},
  };
  return table;
}

TEST_F(PlantLoggerVerifyTest, EachPlantedFaultGivesExactlyItsIdAndPacket) {
  for (const std::string format : {"csv", "jsonl"}) {
    // The recordings are taken apart and put back together exactly.
    ASSERT_EQ(recordingOf(format)->text(), format == "csv" ? csv : jsonl);
    for (const Mutation& mutation : mutations()) {
      SCOPED_TRACE(format + ": " + mutation.name);
      const std::unique_ptr<Recording> recording = recordingOf(format);
      const std::uint64_t packet = mutation.plant(*recording);
      const Verdict verdict = verify("mutated." + format, recording->text());
      ASSERT_TRUE(verdict.report.is_object()) << verdict.err;
      const boost::json::array& faults = verdict.report.at("faults").as_array();
      EXPECT_EQ(verdict.report.at("sent").as_int64(), static_cast<std::int64_t>(kPackets));
      if (mutation.id == nullptr) {
        EXPECT_EQ(verdict.status, 0);
        EXPECT_TRUE(faults.empty()) << verdict.err;
        EXPECT_EQ(verdict.err,
                  "plant-logger verify: 10000 packets sent, 10000 recorded; no fault\n");
        EXPECT_EQ(verdict.report.at("largest_difference").as_int64(), 0);
        continue;
      }
      EXPECT_EQ(verdict.status, 1);
      ASSERT_EQ(faults.size(), 1U) << verdict.err;
      EXPECT_EQ(faults[0].at("id").as_string(), mutation.id);
      EXPECT_EQ(faults[0].at("first_packet").as_int64(), static_cast<std::int64_t>(packet));
      const std::vector<std::string> lines = splitLines(verdict.err);
      ASSERT_EQ(lines.size(), 2U) << verdict.err;
      EXPECT_EQ(lines[0].rfind("plant-logger verify: " + std::string(mutation.id) + ": packet " +
                                   std::to_string(packet),
                               0),
                0U)
          << lines[0];
      EXPECT_EQ(lines[1].rfind("plant-logger verify: 10000 packets sent, ", 0), 0U);
      EXPECT_NE(lines[1].find(std::string(mutation.id) + " "), std::string::npos);
    }
  }
}

// Without packet numbers the packets are matched by time, and without times by order alone:
// each still tells a drop and a duplicate, and a changed value in the packet it lies in. By order
// alone a packet needs a line of its own (JSON Lines), since value rows tell no packet's end.
TEST_F(PlantLoggerVerifyTest, MatchesByTimeAndByOrderWithoutPacketNumbers) {
  for (const std::string how : {"by time", "by order"}) {
    for (const std::size_t m : {0U, 1U, 2U, 4U}) {
      const Mutation& mutation = mutations()[m];
      SCOPED_TRACE(how + ": " + mutation.name);
      const std::unique_ptr<Recording> recording = recordingOf(how == "by time" ? "csv" : "jsonl");
      const std::uint64_t packet = mutation.plant(*recording);
      // The columns left out are renamed, so that nothing reads them.
      std::string text = recording->text();
      std::string name = "unnumbered.csv";
      if (how == "by time") {
        std::vector<std::string> lines = splitLines(text);
        lines[0].replace(lines[0].find(",packet,"), 8, ",x_packet,");
        text = joinLines(lines);
      } else {
        name = "unnumbered.jsonl";
        // Each line once, in one pass: "time", "time_ns" and "packet" become "x_...".
        std::string renamed;
        renamed.reserve(text.size() + text.size() / 64);
        for (const std::string& line : splitLines(text)) {
          std::string changed = line;
          for (const std::string key : {"\"time\":", "\"time_ns\":", "\"packet\":"}) {
            changed.insert(changed.find(key) + 1, "x_");
          }
          renamed += changed + "\n";
        }
        text = std::move(renamed);
      }
      const Verdict verdict = verify(name, text);
      ASSERT_TRUE(verdict.report.is_object()) << verdict.err;
      const boost::json::array& faults = verdict.report.at("faults").as_array();
      if (mutation.id == nullptr) {
        EXPECT_TRUE(faults.empty()) << verdict.err;
        continue;
      }
      ASSERT_EQ(faults.size(), 1U) << verdict.err;
      EXPECT_EQ(faults[0].at("id").as_string(), mutation.id);
      EXPECT_EQ(faults[0].at("first_packet").as_int64(), static_cast<std::int64_t>(packet));
    }
  }
}

// Later occurrences are counted; --junit gives a test case per id and a failure per id found.
TEST_F(PlantLoggerVerifyTest, CountsEveryOccurrenceAndWritesJunit) {
  CsvRecording recording(csv);
  for (std::uint64_t p = 100; p <= kPackets; p += 100) recording.drop(p);
  const std::string junit = (folder / "verify.xml").string();
  const Verdict verdict = verify("every-100th.csv", recording.text(), {"--junit", junit});
  EXPECT_EQ(verdict.status, 1);
  // The time the capture holds for packet 100 is the one its clean record holds.
  std::string sentAt;
  for (const std::string& line : splitLines(csv)) {
    const std::vector<std::string> fields = splitFields(line);
    if (fields[1] == "100") {
      sentAt = fields[7];
      break;
    }
  }
  EXPECT_EQ(verdict.err,
            "plant-logger verify: packet-missing: packet 100 (sent at time_ns " + sentAt +
                ", plant 1) is not in the recording\n" +
                "plant-logger verify: 10000 packets sent, 9900 recorded; packet-missing 100\n")
      << verdict.err;
  const boost::json::array& faults = verdict.report.at("faults").as_array();
  ASSERT_EQ(faults.size(), 1U);
  EXPECT_EQ(faults[0].at("count").as_int64(), 100);
  const std::string xml = contentsOf(junit);
  EXPECT_EQ(countOf(xml, "<testcase "), 9U);
  EXPECT_EQ(countOf(xml, "<failure "), 1U);
  EXPECT_NE(xml.find("name=\"packet-missing\">\n      <failure message=\"packet 100 "),
            std::string::npos)
      << xml;
}

// A recording that is not readable is named with its line and the check stops there: nothing
// is taken for a missing packet, and no report is written.
TEST_F(PlantLoggerVerifyTest, AnUnreadableRecordingIsNamedWithItsLine) {
  std::vector<std::string> lines = splitLines(csv);
  struct Case {
    std::string name;
    std::function<void(std::vector<std::string>&)> damage;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"a row without its last column",
       [](std::vector<std::string>& l) { l[7] = l[7].substr(0, l[7].rfind(',')); },
       "rec.csv:8: 7 fields where the header row has 8"},
      {"a value with a comma, unquoted",
       [](std::vector<std::string>& l) {
         std::vector<std::string> fields = splitFields(l[9]);
         fields[5] = "12,5";
         l[9] = joinFields(fields);
       },
       "rec.csv:10: 9 fields where the header row has 8"},
      {"a value that is text",
       [](std::vector<std::string>& l) {
         std::vector<std::string> fields = splitFields(l[9]);
         fields[5] = "high";
         l[9] = joinFields(fields);
       },
       "rec.csv:10: the value \"high\" of \"value\" is no number"},
      {"a header without the value column", [](std::vector<std::string>& l) { l[0] = "a,b"; },
       "rec.csv:1: no column \"channel\" in the header row (--column channel=NAME names the "
       "recording's own)"},
      {"a quoted field not closed",
       [](std::vector<std::string>& l) { l.back() = l.back() + ",\"open"; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> damaged = lines;
    c.damage(damaged);
    const Verdict verdict = verify("rec.csv", joinLines(damaged));
    EXPECT_EQ(verdict.status, 1);
    EXPECT_TRUE(verdict.report.is_null()) << "a report was written";
    EXPECT_EQ(verdict.err.find("packet-missing"), std::string::npos) << verdict.err;
    if (!c.what.empty()) {
      const std::string expected = "plant-logger verify: " + (folder / c.what).string() + "\n";
      EXPECT_EQ(verdict.err, expected);
    } else {
      EXPECT_NE(verdict.err.find(":" + std::to_string(damaged.size()) + ": "), std::string::npos)
          << verdict.err;
    }
  }
  // JSON Lines: a line that is no JSON, named with its line.
  std::vector<std::string> json = splitLines(jsonl);
  json[41] = json[41].substr(0, json[41].size() / 2);
  const Verdict broken = verify("rec.jsonl", joinLines(json));
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(
      broken.err.rfind(
          "plant-logger verify: " + (folder / "rec.jsonl").string() + ":42: no JSON object: ", 0),
      0U)
      << broken.err;
}

// A logger of a user's own (verify_logger_host), over the checking module at max speed over a
// configuration, with VELQUOR_CAPTURE saying what the module handed over: it stores its values in
// a CSV file with its own column names and its own time (when it took each packet, as UTC text),
// --column maps them, and verify finds nothing; the same logger leaving out every 100th packet
// gets packet-missing exactly once for each 100 packets the capture holds.
TEST_F(PlantLoggerVerifyTest, ALoggersOwnColumnsAreMapped) {
  for (const bool skipping : {false, true}) {
    SCOPED_TRACE(skipping ? "skipping every 100th packet" : "storing every packet");
    const std::string handedOver = (folder / "handed-over.vqc").string();
    const std::string recorded = (folder / "host.csv").string();
    const std::string report = (folder / "host.report.json").string();
    std::vector<std::string> host{VELQUOR_VERIFY_LOGGER_HOST, VELQUOR_CHECK_MODULE,
                                  VELQUOR_EXAMPLE_CONFIG,     "1",
                                  std::to_string(kPackets),   recorded};
    if (skipping) host.push_back("skip-every-100th");
    Program logger(host, {}, {"VELQUOR_SPEED=max", "VELQUOR_CAPTURE=" + handedOver});
    const std::optional<Ending> ended = logger.wait(kDeadline);
    ASSERT_TRUE(ended && ended->exited && ended->exitCode == 0) << logger.err();
    std::uint64_t captured = 0;
    {
      CaptureReader reader(handedOver);
      for (CapturedPacket packet; reader.next(packet);) ++captured;
    }
    // The host asks for the stop at kPackets; packets handed over before the run ended follow.
    ASSERT_GE(captured, kPackets);
    // The host's clock and the module's placing times are the same clock, but a busy machine
    // may hold the logger's consumer back for a while: the time is checked against 10 s.
    const Finished run = runLogger(
        {"verify", handedOver, recorded, "--report", report, "--time-tolerance", "10", "--column",
         "packet=seq", "--column", "plant_number=unit", "--column", "time=stamp", "--column",
         "channel=group", "--column", "point=tag", "--column", "value=reading"});
    ASSERT_TRUE(run.ending && run.ending->exited);
    const std::string sentCount = std::to_string(captured);
    if (!skipping) {
      EXPECT_EQ(run.ending->exitCode, 0);
      EXPECT_EQ(run.err, "plant-logger verify: " + sentCount + " packets sent, " + sentCount +
                             " recorded; no fault\n");
      continue;
    }
    const std::uint64_t skipped = captured / 100;
    EXPECT_EQ(run.ending->exitCode, 1);
    const std::vector<std::string> lines = splitLines(run.err);
    ASSERT_EQ(lines.size(), 2U) << run.err;
    EXPECT_EQ(lines[0].rfind("plant-logger verify: packet-missing: packet 100 ", 0), 0U);
    EXPECT_EQ(lines[1], "plant-logger verify: " + sentCount + " packets sent, " +
                            std::to_string(captured - skipped) + " recorded; packet-missing " +
                            std::to_string(skipped));
    const boost::json::value written = boost::json::parse(contentsOf(report));
    ASSERT_EQ(written.at("faults").as_array().size(), 1U);
    const boost::json::value& fault = written.at("faults").at(0);
    EXPECT_EQ(fault.at("id"), "packet-missing");
    EXPECT_EQ(fault.at("count").to_number<std::uint64_t>(), skipped);
    EXPECT_EQ(fault.at("first_packet").to_number<std::uint64_t>(), 100U);
  }
}

TEST_F(PlantLoggerVerifyTest, RefusesABadCommandLine) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"verify", "sent.vqc"},
       "plant-logger: verify needs SENT and RECORDED: the capture and the logger's recording"},
      {{"verify", "a", "b", "c"}, "plant-logger: verify compares two files; c is one too many"},
      {{"verify", "a", "b", "--column", "packet"},
       "plant-logger: --column packet: must be OURS=THEIRS, such as packet=seq"},
      {{"verify", "a", "b", "--column", "seq=packet"},
       "plant-logger: --column seq=packet: seq is none of ours: plant_number, packet, time_ns, "
       "time, channel, point, value, type"},
      {{"verify", "a", "b", "--column", "packet=seq", "--column", "packet=n"},
       "plant-logger: --column packet=n: packet is mapped twice"},
      {{"verify", "a", "b", "--tolerance", "4", "--relative", "1e-9"},
       "plant-logger: --tolerance and --relative: give one of them"},
      {{"verify", "a", "b", "--format", "hex"},
       "plant-logger: --format hex: RECORDED is jsonl or csv"},
      {{"verify", "a", "b", "--time-tolerance", "-1"},
       "plant-logger: --time-tolerance needs a value; -1 is taken for an option (write "
       "--time-tolerance=-1 if it is the value)"},
      {{"verify", "a", "b", "--time-tolerance=0"},
       "plant-logger: --time-tolerance 0: must be a finite number of seconds above 0"},
      {{"verify", "a", "b", "--count", "3"},
       "plant-logger: --count does not apply to verify (only to a live run, replay and "
       "generate)"},
      {{"verify", "-", "b"},
       "plant-logger: SENT -: the capture is read from a file, not from standard input"},
  };
  for (const auto& [arguments, line] : cases) {
    SCOPED_TRACE(line);
    const Finished run = runLogger(arguments);
    ASSERT_TRUE(run.ending && run.ending->exited);
    EXPECT_EQ(run.ending->exitCode, 2);
    EXPECT_EQ(run.err, line + "\nTry 'plant-logger --help'.\n");
  }
  // A report onto one of the inputs is refused before anything is read, the input unharmed.
  const std::string recorded = (folder / "kept.csv").string();
  writeFile(recorded, csv);
  const Finished onInput = runLogger({"verify", sent, recorded, "--report", recorded});
  ASSERT_TRUE(onInput.ending && onInput.ending->exited);
  EXPECT_EQ(onInput.ending->exitCode, 2);
  EXPECT_EQ(onInput.err, "plant-logger verify: refusing to write the report to " + recorded +
                             ": it is the recording RECORDED\n");
  EXPECT_EQ(contentsOf(recorded), csv);
  // RECORDED - from a terminal is refused at once, instead of waiting for what is typed.
  TerminalProgram typed({VELQUOR_PLANT_LOGGER, "verify", sent, "-"});
  EXPECT_TRUE(typed.waitFor("standard input: is a terminal, not a recording", kDeadline))
      << typed.output();
  const std::optional<Ending> ended = typed.wait(kDeadline);
  ASSERT_TRUE(ended && ended->exited);
  EXPECT_EQ(ended->exitCode, 1);
}

// A report past the file-size limit fails as a full disk would: SIGXFSZ, as the shell leaves it,
// does not end verify with a temporary left beside the report, and the report there stays whole.
// One block (512 or 1024 bytes) holds verify's lines on standard error, not the JUnit report.
TEST_F(PlantLoggerVerifyTest, AReportPastTheFileSizeLimitFailsAndLeavesTheOldOne) {
  const std::filesystem::path limited = folder / "limited";
  std::filesystem::create_directories(limited);
  const std::string recorded = (limited / "clean.csv").string();
  const std::string junit = (limited / "j.xml").string();
  writeFile(recorded, csv);
  writeFile(junit, "<kept/>\n");
  const Finished run =
      runProgram({"/bin/sh", "-c", "ulimit -f 1; exec \"$0\" \"$@\"", VELQUOR_PLANT_LOGGER,
                  "verify", sent, recorded, "--junit", junit},
                 kDeadline);
  ASSERT_TRUE(run.ending && run.ending->exited) << run.err;
  EXPECT_EQ(run.ending->exitCode, 1);
  EXPECT_NE(run.err.find("cannot write the JUnit report to " + junit + ": File too large"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(contentsOf(junit), "<kept/>\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(limited)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"clean.csv", "j.xml"}));
}

}  // namespace
}  // namespace velquor::testing
