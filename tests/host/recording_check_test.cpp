// checkRecording over captures built here byte for byte and recordings written by hand: how
// values compare (bits, tolerances, NaN, zeros, null), names that CSV must quote or that are no
// UTF-8, the window's bound, and the lines a recording that cannot be read is named by.
#include "velquor/recording_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "velquor/capture.h"
#include "velquor/plant_description.h"

namespace velquor {
namespace {

using Bytes = std::vector<unsigned char>;
using testing::TempFile;

struct Value {
  std::string name;
  bool integer = false;
  double real = 0.0;
  std::int32_t whole = 0;
};

void appendLittleEndian(Bytes& bytes, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A packet of one channel: its length, the channel count, then the channel's point count, its
// name and each point's name and value.
Bytes packetOf(const std::string& channel, const std::vector<Value>& values) {
  Bytes bytes;
  appendLittleEndian(bytes, 0, 4);
  appendLittleEndian(bytes, 1, 4);
  appendLittleEndian(bytes, values.size(), 4);
  bytes.insert(bytes.end(), channel.begin(), channel.end());
  bytes.push_back(0);
  for (const Value& value : values) {
    bytes.insert(bytes.end(), value.name.begin(), value.name.end());
    bytes.push_back(0);
    if (value.integer) {
      appendLittleEndian(bytes, static_cast<std::uint32_t>(value.whole), 4);
    } else {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &value.real, sizeof bits);
      appendLittleEndian(bytes, bits, 8);
    }
  }
  const auto size = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
  return bytes;
}

// A capture of plant 1 with one channel of a real point and an integer point, one packet per
// real given, sent 1 ms apart from 1 s after 1970.
class Capture {
 public:
  explicit Capture(const std::vector<double>& reals, const std::string& channel = "Boiler",
                   const std::string& real = "T1", const std::string& whole = "L1")
      : file("") {
    PlantDescription description("Test");
    description.addChannel(channel);
    description.addPoint(real, "Temperature", 0.0, 100.0);
    description.addPoint(whole, "Level", 0.0, 100.0);
    CaptureWriter writer(file.path(), 1, description);
    for (std::size_t i = 0; i < reals.size(); ++i) {
      const Bytes bytes = packetOf(channel, {{real, false, reals[i], 0}, {whole, true, 0.0, 57}});
      writer.write(timeOf(i + 1), bytes.data(), bytes.size());
    }
    writer.close();
  }
  static std::int64_t timeOf(std::size_t packet) {
    return 1'000'000'000 + static_cast<std::int64_t>(packet) * 1'000'000;
  }
  const std::string& path() const { return file.path(); }

 private:
  TempFile file;
};

std::vector<std::string> idsOf(const RecordingCheckResult& result) {
  std::vector<std::string> ids;
  for (const RecordingFinding& finding : result.faults)
    ids.push_back(recordingFaultId(finding.fault));
  return ids;
}

TEST(RecordingCheckTest, ComparesValuesBitForBitUnlessAToleranceIsGiven) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double sent;
    std::string recorded;  // the real's text in a CSV row, or in a JSON line when json
    std::uint64_t ulps = 0;
    double relative = 0.0;
    bool changed = false;
    bool json = false;
  };
  const std::vector<Case> cases = {
      {"the shortest text", 0.1, "0.1"},
      {"seventeen digits", 96.41117821338007, "96.41117821338007"},
      {"one step of the grid off", 0.1, "0.10000000000000002", 0, 0.0, true},
      {"one step within --tolerance 1", 0.1, "0.10000000000000002", 1},
      {"two steps past --tolerance 1", 0.1, "0.10000000000000003", 1, 0.0, true},
      {"within --relative", 0.1, "0.10000000000000002", 0, 1e-15},
      {"rounded to six digits", 96.41117821338007, "96.4112", 0, 0.0, true},
      {"a float's digits", 0.1, "0.100000001", 0, 0.0, true},
      {"-0 for +0", 0.0, "-0", 0, 0.0, true},
      {"-0 for +0 with a tolerance", 0.0, "-0", 1},
      {"nan", nan, "nan"},
      {"nan against a number", nan, "0", 0, 0.0, true},
      {"inf", inf, "inf"},
      {"-inf for inf", inf, "-inf", 0, 0.0, true},
      {"past the largest double", inf, "1e400"},
      {"a subnormal", 5e-324, "5e-324"},
      {"null for inf in JSON", inf, "null", 0, 0.0, false, true},
      {"null for a number in JSON", 1.5, "null", 0, 0.0, true, true},
      {"a JSON number", 0.1, "0.1", 0, 0.0, false, true},
      {"plant-logger's \"nan\" in JSON", nan, "\"nan\"", 0, 0.0, false, true},
      {"plant-logger's \"-inf\" in JSON", -inf, "\"-inf\"", 0, 0.0, false, true},
      {"\"inf\" for nan in JSON", nan, "\"inf\"", 0, 0.0, true, true},
      {"a JSON number a step off", 0.1, "0.10000000000000002", 0, 0.0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Capture sent({c.sent});
    const TempFile recorded(
        c.json ? R"({"packet":1,"channel":"Boiler","point":"T1","value":)" + c.recorded + "}\n" +
                     R"({"packet":1,"channel":"Boiler","point":"L1","value":57})" + "\n"
               : "packet,channel,point,value\n1,Boiler,T1," + c.recorded + "\n1,Boiler,L1,57\n");
    RecordingCheckOptions options;
    options.toleranceUlps = c.ulps;
    options.relativeTolerance = c.relative;
    const RecordingCheckResult result = checkRecording(sent.path(), recorded.path(), options);
    EXPECT_EQ(idsOf(result),
              c.changed ? std::vector<std::string>{"value-changed"} : std::vector<std::string>{});
    EXPECT_EQ(result.sent, 1U);
    EXPECT_EQ(result.recorded, 1U);
  }
}

// A scenario's faults as a capture holds them: packet 3 a malformed packet (its length field
// one short) and packet 5 a duplicate, the bytes of packet 4 again. A logger that records every
// decodable packet, the duplicate as a packet of its own, shows no fault however it is matched.
TEST(RecordingCheckTest, AnUndecodablePacketIsExpectedNowhereAndAnInjectedDuplicateIsAPacket) {
  const TempFile file("");
  PlantDescription description("Test");
  description.addChannel("Boiler");
  description.addPoint("T1", "Temperature", 0.0, 100.0);
  const std::vector<double> reals = {1.5, 2.5, 3.5, 4.5, 4.5, 6.5};
  const std::vector<std::string> texts = {"1.5", "2.5", "3.5", "4.5", "4.5", "6.5"};
  {
    CaptureWriter writer(file.path(), 1, description);
    for (std::size_t i = 0; i < reals.size(); ++i) {
      Bytes bytes = packetOf("Boiler", {{"T1", false, reals[i], 0}});
      if (i == 2) --bytes[0];
      writer.write(Capture::timeOf(i + 1), bytes.data(), bytes.size());
    }
    writer.close();
  }
  struct Case {
    const char* what;
    const char* header;
    bool number;
    bool time;
  };
  for (const Case c : {Case{"by number", "packet,channel,point,value\n", true, false},
                       Case{"by time", "time_ns,channel,point,value\n", false, true},
                       Case{"by order", "channel,point,value\n", false, false}}) {
    SCOPED_TRACE(c.what);
    std::string rows = c.header;
    for (std::size_t i = 0; i < reals.size(); ++i) {
      if (i == 2) continue;
      if (c.number) rows += std::to_string(i + 1) + ",";
      if (c.time) rows += std::to_string(Capture::timeOf(i + 1)) + ",";
      rows += "Boiler,T1," + texts[i] + "\n";
    }
    const TempFile recorded(rows);
    const RecordingCheckResult result = checkRecording(file.path(), recorded.path(), {});
    EXPECT_EQ(idsOf(result), std::vector<std::string>{});
    EXPECT_EQ(result.sent, 6U);
    EXPECT_EQ(result.undecodable, 1U);
    EXPECT_EQ(result.recorded, 5U);
  }
  // The duplicate recorded once and a decodable packet left out are still found; a record of
  // the undecodable packet's number is a value for a packet that carried none.
  const TempFile lossy(
      "packet,channel,point,value\n1,Boiler,T1,1.5\n2,Boiler,T1,2.5\n"
      "3,Boiler,T1,3.5\n4,Boiler,T1,4.5\n4,Boiler,T1,4.5\n6,Boiler,T1,6.5\n");
  const RecordingCheckResult result = checkRecording(file.path(), lossy.path(), {});
  EXPECT_EQ(idsOf(result),
            (std::vector<std::string>{"packet-missing", "packet-duplicated", "point-not-sent"}));
  EXPECT_EQ(result.undecodable, 1U);
}

TEST(RecordingCheckTest, IntegersCompareAsNumbersAndTheLargestDifferenceIsKept) {
  const Capture sent({1.5, 2.5});
  const TempFile recorded(
      "packet,channel,point,value\n"
      "1,Boiler,T1,1.5\n1,Boiler,L1,57.0\n"
      "2,Boiler,T1,2.75\n2,Boiler,L1,57.5\n");
  const RecordingCheckResult result = checkRecording(sent.path(), recorded.path());
  ASSERT_EQ(idsOf(result), std::vector<std::string>{"value-changed"});
  EXPECT_EQ(result.faults[0].count, 2U);
  EXPECT_EQ(result.faults[0].firstPacket, 2U);
  EXPECT_EQ(result.faults[0].message,
            "packet 2, point \"T1\" of channel \"Boiler\": sent 2.5, recorded 2.75 at line 4");
  EXPECT_EQ(result.largestDifference, 0.5);
}

// Names as plant-logger's CSV quotes them (a comma, a quote, a line end) and as its JSON Lines
// carry a name that is no UTF-8 (its exact bytes in "name_bytes").
TEST(RecordingCheckTest, ReadsQuotedFieldsAndExactNameBytes) {
  const Capture sent({1.25, 2.25}, "a,b \"c\"", "line\nend", "\xff");
  const TempFile csv(
      "time,packet,channel,point,type,value,plant_number,time_ns\r\n"
      "x,1,\"a,b \"\"c\"\"\",\"line\nend\",Temperature,1.25,1,1001000000\r\n"
      "x,1,\"a,b \"\"c\"\"\",\xff,Level,57,1,1001000000\r\n"
      "x,2,\"a,b \"\"c\"\"\",\"line\nend\",Temperature,2.25,1,1002000000\r\n"
      "x,2,\"a,b \"\"c\"\"\",\xff,Level,57,1,1002000000\r\n");
  EXPECT_EQ(idsOf(checkRecording(sent.path(), csv.path())), std::vector<std::string>{});
  std::string json;
  for (const char* value : {"1.25", "2.25"}) {
    json += std::string(R"({"time_ns":)") + (value[0] == '1' ? "1001000000" : "1002000000") +
            R"(,"packet":)" + value[0] + R"(,"plant_number":1,"channels":[{"name":"a,b \"c\"",)" +
            R"("points":[{"name":"line\nend","type":"Temperature","value":)" + value + "}," +
            R"({"name":"\ufffd","name_bytes":"ff","type":"Level","value":57}]}]})" + "\n";
  }
  const TempFile jsonl(json);
  EXPECT_EQ(idsOf(checkRecording(sent.path(), jsonl.path())), std::vector<std::string>{});
}

// A packet recorded far from its place: within the window it is out of order only; past it, it
// was counted missing when the recording went the window past it, and its late record is out of
// order too, its values not compared. A duplicate is told at any distance.
TEST(RecordingCheckTest, APacketPastTheWindowIsMissingAndOutOfOrder) {
  const std::vector<double> reals(40, 1.0);
  const Capture sent(reals);
  std::string rows = "packet,channel,point,value\n";
  const auto row = [&rows](int packet) {
    rows += std::to_string(packet) + ",Boiler,T1,1\n" + std::to_string(packet) + ",Boiler,L1,57\n";
  };
  for (int p = 1; p <= 40; ++p) {
    if (p != 5) row(p);
    if (p == 20) row(5);
  }
  row(3);  // again, far from its first record
  const TempFile recorded(rows);
  RecordingCheckResult within = checkRecording(sent.path(), TempFile(rows).path());
  EXPECT_EQ(idsOf(within), (std::vector<std::string>{"packet-duplicated", "packet-out-of-order"}));
  RecordingCheckOptions narrow;
  narrow.window = 4;
  std::vector<RecordingFinding> firsts;
  const RecordingCheckResult past =
      checkRecording(sent.path(), recorded.path(), narrow,
                     [&](const RecordingFinding& f) { firsts.push_back(f); });
  EXPECT_EQ(idsOf(past), (std::vector<std::string>{"packet-missing", "packet-duplicated",
                                                   "packet-out-of-order"}));
  for (const RecordingFinding& finding : past.faults) {
    EXPECT_EQ(finding.count, 1U);
    EXPECT_EQ(finding.firstPacket, finding.fault == RecordingFault::packetDuplicated ? 3U : 5U);
  }
  ASSERT_EQ(firsts.size(), 3U);
  EXPECT_EQ(firsts[1].message,
            "packet 5 is recorded at line 40, more than 4 packets after its place (the window): "
            "it was counted missing, its values not compared");
}

// A "time" column written as UTC text is read by the one time reader generate's --start uses:
// with no packet number the packets are matched by it, to the nanosecond of the text.
TEST(RecordingCheckTest, ReadsATimeWrittenAsUtcText) {
  const Capture sent({1.0, 2.0, 3.0});
  const auto recording = [](const char* secondTime) {
    return std::string("time,channel,point,value\n") +
           "1970-01-01T00:00:01.001Z,Boiler,T1,1\n1970-01-01T00:00:01.001Z,Boiler,L1,57\n" +
           secondTime + ",Boiler,T1,2\n" + secondTime + ",Boiler,L1,57\n" +
           "1970-01-01T00:00:01.003+00:00,Boiler,T1,3\n1970-01-01T00:00:01.003+00:00,Boiler,L1,"
           "57\n";
  };
  RecordingCheckOptions tight;
  tight.timeTolerance = 1'000;  // 1 us: the texts' milliseconds must be read exactly
  const RecordingCheckResult clean =
      checkRecording(sent.path(), TempFile(recording("1970-01-01t00:00:01.002z")).path(), tight);
  EXPECT_EQ(clean.match, RecordingMatch::byTime);
  EXPECT_EQ(clean.recorded, 3U);
  EXPECT_EQ(idsOf(clean), std::vector<std::string>{});
  // The second packet stored a second late: no sent packet lies within the tolerance of it.
  const RecordingCheckResult late =
      checkRecording(sent.path(), TempFile(recording("1970-01-01T00:00:02.002Z")).path(), tight);
  ASSERT_FALSE(late.clean());
  EXPECT_EQ(recordingFaultId(late.faults.front().fault), std::string("packet-missing"));
  EXPECT_EQ(late.faults.front().firstPacket, 2U);
}

TEST(RecordingCheckTest, ARecordingThatCannotBeReadIsNamedWithItsLine) {
  const Capture sent({1.0, 2.0});
  struct Case {
    std::string text;
    std::string what;  // after the file's name
    std::uint64_t line;
  };
  const std::vector<Case> cases = {
      {"packet,channel,point,value\n1,Boiler,T1,1\n\"2,Boiler,T1,2\n",
       ":3: a quoted field is not "
       "closed before the end of "
       "the file",
       3},
      {"packet,channel,point,value\n1,Boiler,T1,\"1\"x\n",
       ":2: text after the closing quote of a "
       "field",
       2},
      {"packet,channel,point,value\n-1,Boiler,T1,1\n", ":2: the \"packet\" \"-1\" is below 0", 2},
      {"packet,channel,point,value\n1.5,Boiler,T1,1\n",
       ":2: the \"packet\" \"1.5\" is no whole number", 2},
      {"time,channel,point,value\nyesterday,Boiler,T1,1\n",
       ":2: the \"time\" \"yesterday\" is no time (seconds since 1970, or a UTC time such as "
       "2024-12-12T10:40:00.5Z)",
       2},
      {"{\"packet\":1,\"channel\":\"Boiler\",\"point\":\"T1\",\"value\":1}\n{\"channel\":"
       "\"Boiler\",\"point\":\"L1\",\"value\":57}\n",
       ":2: no \"packet\", which the first row has", 2},
      {"{\"packet\":1,\"channel\":\"Boiler\",\"point\":\"T1\",\"value\":true}\n",
       ":1: the \"value\" \"true\" is no number", 1},
      {"{\"packet\":1,\"channel\":\"Boiler\",\"point\":\"T1\"}\n",
       ":1: no \"value\" (and no \"channels\" of a packet record)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFile recorded(c.text);
    try {
      (void)checkRecording(sent.path(), recorded.path());
      ADD_FAILURE() << "read";
    } catch (const RecordingError& error) {
      EXPECT_EQ(error.what(), recorded.path() + c.what);
      EXPECT_EQ(error.getLine(), c.line);
    }
  }
}

// A file with no line end (an endless device, a sparse file) is refused once a line passes what
// any recording holds, instead of being read whole into memory.
TEST(RecordingCheckTest, ALineWithoutEndIsRefusedInBoundedMemory) {
  const Capture sent({1.0});
  try {
    (void)checkRecording(sent.path(), "/dev/zero");
    ADD_FAILURE() << "read";
  } catch (const RecordingError& error) {
    EXPECT_EQ(error.what(), std::string("/dev/zero:1: a line longer than 256 MiB, which no "
                                        "recording holds"));
    EXPECT_EQ(error.getLine(), 1U);
  }
}

}  // namespace
}  // namespace velquor
