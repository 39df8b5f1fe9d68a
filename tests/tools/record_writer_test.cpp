#include "record_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

namespace velquor::logger {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2024-05-01T10:15:30Z
const system_clock::time_point kMayDay{seconds(1714558530)};

PlantDescription description() {
  PlantDescription plant;
  plant.channels.push_back(ChannelDescription{"Boiler, north",
                                              {PointDescription{"T1", "Temperature", 0, 100},
                                               PointDescription{"Level \"A\"", "Level", 0, 100}}});
  return plant;
}

DecodedPacket packet() {
  DecodedPacket decoded;
  decoded.length = 52;
  DecodedChannel channel;
  channel.name = "Boiler, north";
  channel.points.push_back(DecodedPoint{0, "T1", "Temperature", 21.5});
  channel.points.push_back(DecodedPoint{1, "Level \"A\"", "Level", std::int32_t{-3}});
  decoded.channels.push_back(channel);
  return decoded;
}

std::string written(OutputFormat format) {
  std::ostringstream out;
  RecordWriter writer(out, format, description());
  writer.begin();
  writer.write(kMayDay + milliseconds(123), 7, packet());
  return out.str();
}

TEST(RecordWriterTest, FormatsTimesAsUtcWithMilliseconds) {
  EXPECT_EQ(formatTime(kMayDay + milliseconds(123)), "2024-05-01T10:15:30.123Z");
  EXPECT_EQ(formatTime(kMayDay + std::chrono::microseconds(999999)), "2024-05-01T10:15:30.999Z");
  EXPECT_EQ(formatTime(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(formatTime(system_clock::time_point{} - milliseconds(1)), "1969-12-31T23:59:59.999Z");
}

TEST(RecordWriterTest, WritesATableForPeople) {
  EXPECT_EQ(written(OutputFormat::table),
            "2024-05-01T10:15:30.123Z  packet 7  52 bytes  1 channel\n"
            "  Boiler, north\n"
            "    T1         Temperature  21.5\n"
            "    Level \"A\"  Level        -3\n");
}

TEST(RecordWriterTest, WritesOneJsonObjectPerLine) {
  EXPECT_EQ(written(OutputFormat::jsonl),
            "{\"time\":\"2024-05-01T10:15:30.123Z\",\"packet\":7,\"bytes\":52,\"channels\":["
            "{\"name\":\"Boiler, north\",\"points\":["
            "{\"name\":\"T1\",\"type\":\"Temperature\",\"value\":21.5},"
            "{\"name\":\"Level \\\"A\\\"\",\"type\":\"Level\",\"value\":-3}]}]}\n");
}

TEST(RecordWriterTest, WritesOneCsvRowPerValue) {
  EXPECT_EQ(written(OutputFormat::csv),
            "time,packet,channel,point,type,value\n"
            "2024-05-01T10:15:30.123Z,7,\"Boiler, north\",T1,Temperature,21.5\n"
            "2024-05-01T10:15:30.123Z,7,\"Boiler, north\",\"Level \"\"A\"\"\",Level,-3\n");
}

TEST(RecordWriterTest, EscapesTextForJsonAndCsv) {
  EXPECT_EQ(jsonString("a\"b\\c\n\r\t\x01\x1f\x7f\xc3\xa9"),
            "\"a\\\"b\\\\c\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"");
  EXPECT_EQ(csvField("plain text"), "plain text");
  EXPECT_EQ(csvField("a,b"), "\"a,b\"");
  EXPECT_EQ(csvField("line\nbreak"), "\"line\nbreak\"");
  EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
}

TEST(RecordWriterTest, WritesRealsSoThatTheyReadBackExactly) {
  DecodedPacket decoded = packet();
  decoded.channels[0].points.resize(1);
  decoded.channels[0].points[0].value = 0.1 + 0.2;
  std::ostringstream out;
  RecordWriter writer(out, OutputFormat::csv, description());
  writer.write(kMayDay, 1, decoded);
  EXPECT_EQ(out.str(),
            "2024-05-01T10:15:30.000Z,1,\"Boiler, north\",T1,Temperature,"
            "0.30000000000000004\n");
}

TEST(RunStatisticsTest, SummarisesCountsAndIntervals) {
  RunStatistics statistics;
  EXPECT_EQ(statistics.summary(),
            "Summary: 0 packets, 0 values, 0 bytes, mean interval n/a, longest interval n/a");
  statistics.add(kMayDay, 37, 2);
  EXPECT_EQ(statistics.summary(),
            "Summary: 1 packet, 2 values, 37 bytes, mean interval n/a, longest interval n/a");
  statistics.add(kMayDay + milliseconds(500), 26, 1);
  statistics.add(kMayDay + milliseconds(3000), 37, 2);
  EXPECT_EQ(statistics.summary(),
            "Summary: 3 packets, 5 values, 100 bytes, mean interval 1.500 s, longest interval "
            "2.500 s");
}

}  // namespace
}  // namespace velquor::logger
