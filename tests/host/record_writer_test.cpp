/*
 * Pins, character for character, much of the text RecordWriter makes of decoded packets and point
 * statistics as a table, JSON Lines and CSV. Two fixtures feed the tests, one of plain names and
 * one of awkward ones; each pairs a PlantDescription, handed to the writer's constructor, with a
 * DecodedPacket whose points follow the description's order. A header comes before its records,
 * for packets and for statistics alike. The fixtures are built afresh on each call, so a test may
 * alter its packet without touching another test. A changed fixture must be carried into the
 * expected texts by hand.
 */
#include "host/record_writer.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace velquor {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2024-05-01T10:15:30Z
const system_clock::time_point kMayDay{seconds(1714558530)};

// The comma in the channel's name and the quotes in the second point's are there to make CSV quote
// and JSON escape. The order of the addPoint calls matters: packet() numbers its points 0 and 1 to
// match it.
PlantDescription description() {
  PlantDescription plant("Boiler house");
  plant.addChannel("Boiler, north");
  plant.addPoint("T1", "Temperature", 0, 100);
  plant.addPoint("Level \"A\"", "Level", 0, 100);
  return plant;
}

DecodedPacket packet() {
  DecodedPacket decoded;
  // Set by hand, not summed from the points: it is the figure expected as "52 bytes" in the table
  // and "bytes":52 in JSON.
  decoded.length = 52;
  DecodedChannel channel;
  channel.name = "Boiler, north";
  channel.points.push_back(DecodedPoint{0, "T1", "Temperature", 21.5});
  // The explicit std::int32_t gives this point an integer value beside T1's real, so one packet
  // covers both kinds.
  channel.points.push_back(DecodedPoint{1, "Level \"A\"", "Level", std::int32_t{-3}});
  decoded.channels.push_back(channel);
  return decoded;
}

// Plant 4's packet 7, received at 2024-05-01T10:15:30.123Z.
ReceivedPacket received(std::uint64_t sequence, system_clock::time_point at) {
  // The last member stays empty although the records report 52 bytes: the size they show is
  // DecodedPacket's length.
  return ReceivedPacket{4, sequence, at, {}};
}

// The header is joined on for each format, so the table and JSON tests, whose expected text starts
// with the record, also pin that their header is empty.
std::string written(OutputFormat format) {
  const RecordWriter writer(format, description());
  return writer.header() + writer.record(received(7, kMayDay + milliseconds(123)), packet());
}

// Digits past the millisecond are cut, not rounded: 999999 us gives .999 rather than the next
// second. Before 1970 the time must round down to the earlier second: -1 ms is second -1 plus 999
// ms, hence 23:59:59.999, where division towards zero would leave second 0 and -1 ms.
TEST(RecordWriterTest, FormatsTimesAsUtcWithMilliseconds) {
  EXPECT_EQ(formatTime(kMayDay + milliseconds(123)), "2024-05-01T10:15:30.123Z");
  EXPECT_EQ(formatTime(kMayDay + std::chrono::microseconds(999999)), "2024-05-01T10:15:30.999Z");
  EXPECT_EQ(formatTime(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(formatTime(system_clock::time_point{} - milliseconds(1)), "1969-12-31T23:59:59.999Z");
}

// Columns are as wide as their longest entry plus two spaces: Level "A" takes 9 columns, so T1 is
// followed by 7 + 2 spaces, and Level by 6 + 2 to match the 11 of Temperature. Numbers start at
// the left, sign included.
TEST(RecordWriterTest, WritesATableForPeople) {
  EXPECT_EQ(written(OutputFormat::table),
            "2024-05-01T10:15:30.123Z  packet 7  52 bytes  1 channel\n"
            "  Boiler, north\n"
            "    T1         Temperature  21.5\n"
            "    Level \"A\"  Level        -3\n");
}

TEST(RecordWriterTest, WritesOneJsonObjectPerLine) {
  EXPECT_EQ(written(OutputFormat::jsonl),
            "{\"time\":\"2024-05-01T10:15:30.123Z\",\"time_ns\":1714558530123000000,"
            "\"packet\":7,\"bytes\":52,\"plant\":\"Boiler house\",\"plant_number\":4,"
            "\"channels\":["
            "{\"name\":\"Boiler, north\",\"points\":["
            "{\"name\":\"T1\",\"type\":\"Temperature\",\"value\":21.5},"
            "{\"name\":\"Level \\\"A\\\"\",\"type\":\"Level\",\"value\":-3}]}]}\n");
}

// The channel is quoted for its comma and the second point for its quotes, which are doubled
// inside the field; T1 needs neither and stays bare.
TEST(RecordWriterTest, WritesOneCsvRowPerValue) {
  EXPECT_EQ(written(OutputFormat::csv),
            "time,packet,channel,point,type,value,plant_number,time_ns\n"
            "2024-05-01T10:15:30.123Z,7,\"Boiler, north\",T1,Temperature,21.5,4,"
            "1714558530123000000\n"
            "2024-05-01T10:15:30.123Z,7,\"Boiler, north\",\"Level \"\"A\"\"\",Level,-3,4,"
            "1714558530123000000\n");
}

TEST(RecordWriterTest, WritesRealsSoThatTheyReadBackExactly) {
  DecodedPacket decoded = packet();
  // Drops the Level point, so the record is the single row of T1.
  decoded.channels[0].points.resize(1);
  // The sum is not the double nearest 0.3 but a neighbour that takes 17 significant digits to
  // name; cut to six digits it would read back as another value.
  decoded.channels[0].points[0].value = 0.1 + 0.2;
  const RecordWriter writer(OutputFormat::csv, description());
  EXPECT_EQ(writer.record(received(1, kMayDay), decoded),
            "2024-05-01T10:15:30.000Z,1,\"Boiler, north\",T1,Temperature,"
            "0.30000000000000004,4,1714558530000000000\n");
}

// JSON has no number for NaN or the infinities: every format spells them nan, inf and -inf, the
// JSON record as a string; a NaN whose sign bit is set is no other spelling.
TEST(RecordWriterTest, SpellsNanAndTheInfinitiesOneWayInEveryFormat) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{std::numeric_limits<double>::quiet_NaN(), "nan"},
               {-std::numeric_limits<double>::quiet_NaN(), "nan"},
               {std::numeric_limits<double>::infinity(), "inf"},
               {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& one : cases) {
    SCOPED_TRACE(one.text);
    DecodedPacket decoded = packet();
    decoded.channels[0].points.resize(1);
    decoded.channels[0].points[0].value = one.value;
    const std::string text = one.text;
    const std::string json =
        RecordWriter(OutputFormat::jsonl, description()).record(received(1, kMayDay), decoded);
    // The closing quote and brace belong to the search: they show that the value is a whole JSON
    // string and the last key of its point.
    EXPECT_NE(json.find("\"value\":\"" + text + "\"}"), std::string::npos) << json;
    // A bare nan or inf is no JSON, and parse would throw on it.
    EXPECT_NO_THROW(boost::json::parse(json));
    EXPECT_EQ(RecordWriter(OutputFormat::csv, description()).record(received(1, kMayDay), decoded),
              "2024-05-01T10:15:30.000Z,1,\"Boiler, north\",T1,Temperature," + text +
                  ",4,1714558530000000000\n");
    const std::string table =
        RecordWriter(OutputFormat::table, description()).record(received(1, kMayDay), decoded);
    // The two spaces before the text and the line end after it keep "inf" from being found in
    // "-inf".
    EXPECT_NE(table.find("Temperature  " + text + "\n"), std::string::npos) << table;
  }
}

TEST(RecordWriterTest, GivesProgramsTheTimeToTheNanosecond) {
  const struct {
    // The case one nanosecond past kMayDay needs a system_clock that ticks that finely: chrono
    // does not convert implicitly where whole ticks would lose precision.
    system_clock::time_point at;
    const char* rowEnd;
  } kCases[] = {
      {kMayDay + std::chrono::nanoseconds(1), ",4,1714558530000000001\n"},
      {system_clock::time_point{}, ",4,0\n"},
      {system_clock::time_point{} - milliseconds(1), ",4,-1000000\n"},
  };
  DecodedPacket decoded = packet();
  decoded.channels[0].points.resize(1);
  const RecordWriter csv(OutputFormat::csv, description());
  const RecordWriter jsonl(OutputFormat::jsonl, description());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rowEnd);
    const std::string row = csv.record(received(1, c.at), decoded);
    // Must come before the subtraction below: for a row shorter than rowEnd the unsigned
    // difference would wrap and substr would throw.
    ASSERT_GE(row.size(), std::strlen(c.rowEnd));
    EXPECT_EQ(row.substr(row.size() - std::strlen(c.rowEnd)), c.rowEnd);
    const std::string line = jsonl.record(received(1, c.at), decoded);
    // Cuts the leading ",4," (3 characters) and the final line end, 4 in all: ",4,-1000000\n" has
    // 12 characters, so 8 are kept from position 3, "-1000000".
    const std::string number = std::string(c.rowEnd).substr(3, std::strlen(c.rowEnd) - 4);
    // The key that follows is part of the search, so that "0" cannot match just the start of a
    // longer number.
    EXPECT_NE(line.find(",\"time_ns\":" + number + ",\"packet\":1,"), std::string::npos) << line;
  }
}

// Two packets of T1 (21.5, then 22.5) and one of Level "A" (-3); "P" never comes.
PointStatistics statisticsOfTwoPackets(const PlantDescription& plant) {
  PointStatistics statistics(plant);
  DecodedPacket first = packet();
  statistics.add(first);
  // The second packet lacks the Level point, which makes the counts differ: T1 has 2 values with
  // mean (21.5 + 22.5) / 2 = 22, Level "A" has 1.
  first.channels[0].points.resize(1);
  first.channels[0].points[0].value = 22.5;
  statistics.add(first);
  return statistics;
}

TEST(RecordWriterTest, GivesStatsAsRecordsAfterThePackets) {
  PlantDescription plant = description();
  // The explicit length 3 carries the NUL and the x into the name, where a plain literal would end
  // at the NUL; the records are still expected to show just P. As no packet holds this point, its
  // count is 0 and its four figures are null in JSON and empty fields in CSV.
  plant.addPoint(std::string_view("P\0x", 3), "Pressure", 0, 1);
  const PointStatistics statistics = statisticsOfTwoPackets(plant);
  const struct {
    OutputFormat format;
    std::string records;
  } kCases[] = {
      {OutputFormat::jsonl,
       "{\"record\":\"stats\",\"plant\":\"Boiler house\",\"plant_number\":4,\"channel\":"
       "\"Boiler, north\",\"point\":\"T1\",\"type\":\"Temperature\",\"count\":2,\"min\":21.5,"
       "\"mean\":22,\"max\":22.5,\"last\":22.5}\n"
       "{\"record\":\"stats\",\"plant\":\"Boiler house\",\"plant_number\":4,\"channel\":"
       "\"Boiler, north\",\"point\":\"Level \\\"A\\\"\",\"type\":\"Level\",\"count\":1,\"min\":-3,"
       "\"mean\":-3,\"max\":-3,\"last\":-3}\n"
       "{\"record\":\"stats\",\"plant\":\"Boiler house\",\"plant_number\":4,\"channel\":"
       "\"Boiler, north\",\"point\":\"P\",\"type\":\"Pressure\",\"count\":0,\"min\":null,"
       "\"mean\":null,\"max\":null,\"last\":null}\n"},
      {OutputFormat::csv,
       "record,plant_number,channel,point,type,count,min,mean,max,last\n"
       "stats,4,\"Boiler, north\",T1,Temperature,2,21.5,22,22.5,22.5\n"
       "stats,4,\"Boiler, north\",\"Level \"\"A\"\"\",Level,1,-3,-3,-3,-3\n"
       "stats,4,\"Boiler, north\",P,Pressure,0,,,,\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.records);
    const RecordWriter writer(c.format, plant);
    ASSERT_TRUE(writer.hasStatsRecords());
    // This local hides the function written() for the rest of the loop. For JSON Lines the header
    // must be empty, as the expected text opens with the first record.
    std::string written = writer.statsHeader();
    for (const std::string& record : writer.statsRecords(4, statistics)) {
      // One line each, so that each is written whole on its own.
      EXPECT_EQ(record.find('\n'), record.size() - 1) << record;
      written += record;
    }
    EXPECT_EQ(written, c.records);
  }
  EXPECT_FALSE(RecordWriter(OutputFormat::table, plant).hasStatsRecords());
  EXPECT_FALSE(RecordWriter(OutputFormat::hex, plant).hasStatsRecords());
}

// Names as a hostile or careless configuration may hold them: a line end, a tab, quotes and
// commas, wide characters, a byte that is no UTF-8, and a plant name that is not UTF-8 at all.
PlantDescription hostileDescription() {
  PlantDescription plant("Kessel \xe4");  // Latin-1
  plant.addChannel("Line\nTwo, \"q\"");
  plant.addPoint("T\t1", "Temperature", 0, 100);
  plant.addPoint("\xe4\xb8\xad\xe6\x96\x87", "Level", 0, 100);
  // The byte e9 opens a three-byte UTF-8 sequence that nothing continues. Take care when extending
  // such names: a \x escape swallows each hex digit after it, so a letter from a to f cannot
  // follow directly in the same literal.
  plant.addPoint("caf\xe9", "pH", 0, 14);
  return plant;
}

// Keep this in step with hostileDescription(): the same names byte for byte, with the indices 0 to
// 2 in the order of its addPoint calls.
DecodedPacket hostilePacket() {
  DecodedPacket decoded;
  decoded.length = 60;
  DecodedChannel channel;
  channel.name = "Line\nTwo, \"q\"";
  channel.points.push_back(DecodedPoint{0, "T\t1", "Temperature", 21.5});
  channel.points.push_back(DecodedPoint{1, "\xe4\xb8\xad\xe6\x96\x87", "Level", std::int32_t{7}});
  channel.points.push_back(DecodedPoint{2, "caf\xe9", "pH", 7.25});
  decoded.channels.push_back(channel);
  return decoded;
}

std::string writtenHostile(OutputFormat format) {
  const RecordWriter writer(format, hostileDescription());
  return writer.header() + writer.record(received(3, kMayDay), hostilePacket());
}

// Names are measured as shown, not as stored: T\t1 is 3 bytes but takes 4 columns once the tab is
// spelt out, so 3 spaces of padding and the 2 between columns follow it.
TEST(RecordWriterTest, TableShowsControlsVisiblyAndAlignsByColumns) {
  // The point column is as wide as "caf\xe9" spelt out (7 columns); the two wide characters
  // take 4 columns, so they get 3 spaces of padding, not 1.
  EXPECT_EQ(writtenHostile(OutputFormat::table),
            "2024-05-01T10:15:30.000Z  packet 3  60 bytes  1 channel\n"
            "  Line\\nTwo, \"q\"\n"
            "    T\\t1     Temperature  21.5\n"
            "    \xe4\xb8\xad\xe6\x96\x87     Level        7\n"
            "    caf\\xe9  pH           7.25\n");
}

// A comma, quote or line end calls for quotes; a tab or a byte that is no UTF-8 does not, and both
// pass unchanged. The line end stays raw inside its quotes, so one row here spans two lines of
// text.
TEST(RecordWriterTest, CsvQuotesEveryFieldThatNeedsIt) {
  EXPECT_EQ(
      writtenHostile(OutputFormat::csv),
      "time,packet,channel,point,type,value,plant_number,time_ns\n"
      "2024-05-01T10:15:30.000Z,3,\"Line\nTwo, \"\"q\"\"\",T\t1,Temperature,21.5,4,"
      "1714558530000000000\n"
      "2024-05-01T10:15:30.000Z,3,\"Line\nTwo, \"\"q\"\"\",\xe4\xb8\xad\xe6\x96\x87,Level,7,4,"
      "1714558530000000000\n"
      "2024-05-01T10:15:30.000Z,3,\"Line\nTwo, \"\"q\"\"\",caf\xe9,pH,7.25,4,"
      "1714558530000000000\n");
}

TEST(RecordWriterTest, JsonLinesStayValidAndKeepTheExactBytes) {
  const std::string line = writtenHostile(OutputFormat::jsonl);
  // The channel's own line end must therefore be escaped, or find would stop at it before the
  // record's end.
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  // Boost.JSON's default options reject invalid UTF-8, as a strict reader does.
  boost::json::error_code error;
  const boost::json::value record = boost::json::parse(line, error);
  // Stops the test here, since the lookups below need a parsed object.
  ASSERT_FALSE(error) << error.message() << "\n" << line;
  // The bytes ef bf bd are U+FFFD, the replacement character, standing in for the one bad byte.
  EXPECT_EQ(record.at("plant").as_string(), "Kessel \xef\xbf\xbd");
  // The hex covers the whole name, not just the bad byte: 4b 65 73 73 65 6c is "Kessel", 20 the
  // space and e4 the Latin-1 letter, so a reader can restore the name exactly.
  EXPECT_EQ(record.at("plant_bytes").as_string(), "4b657373656c20e4");
  const boost::json::object& channel = record.at("channels").at(0).as_object();
  EXPECT_EQ(channel.at("name").as_string(), "Line\nTwo, \"q\"");
  EXPECT_FALSE(channel.contains("name_bytes"));  // valid UTF-8 needs no second form
  const boost::json::array& points = channel.at("points").as_array();
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].at("name").as_string(), "T\t1");
  EXPECT_EQ(points[1].at("name").as_string(), "\xe4\xb8\xad\xe6\x96\x87");
  // as_int64 throws unless the parser saw an integer, so 7 written as 7.0 would fail here too.
  EXPECT_EQ(points[1].at("value").as_int64(), 7);
  EXPECT_EQ(points[2].at("name").as_string(), "caf\xef\xbf\xbd");
  EXPECT_EQ(points[2].at("name_bytes").as_string(), "636166e9");
  EXPECT_EQ(record.at("plant_number").as_int64(), 4);
  // This value lies beyond 2^53, where a double no longer holds every integer, so it is read as an
  // integer.
  EXPECT_EQ(record.at("time_ns").as_int64(), 1714558530000000000);
  // The keys' order, "plant" right after "bytes", each number beside its text:
  EXPECT_EQ(line.rfind("{\"time\":\"2024-05-01T10:15:30.000Z\",\"time_ns\":1714558530000000000,"
                       "\"packet\":3,\"bytes\":60,"
                       "\"plant\":\"Kessel \xef\xbf\xbd\",\"plant_bytes\":\"4b657373656c20e4\","
                       "\"plant_number\":4,\"channels\":[",
                       0),
            0u);
}

TEST(RecordWriterTest, StatsRecordsStayValidJsonAndKeepTheExactBytes) {
  const PlantDescription plant = hostileDescription();
  PointStatistics statistics(plant);
  statistics.add(hostilePacket());
  const RecordWriter writer(OutputFormat::jsonl, plant);
  std::vector<boost::json::object> records;
  for (const std::string& line : writer.statsRecords(2, statistics)) {
    boost::json::error_code error;
    const boost::json::value record = boost::json::parse(line, error);
    ASSERT_FALSE(error) << error.message() << "\n" << line;
    // Copied out because record ends with each turn of the loop.
    records.push_back(record.as_object());
  }
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].at("plant_bytes").as_string(), "4b657373656c20e4");
  EXPECT_EQ(records[0].at("channel").as_string(), "Line\nTwo, \"q\"");
  EXPECT_EQ(records[1].at("min").as_int64(), 7);
  EXPECT_EQ(records[2].at("point").as_string(), "caf\xef\xbf\xbd");
  EXPECT_EQ(records[2].at("point_bytes").as_string(), "636166e9");
  // Works because 7.25 has a fraction: a whole real is written without one, as the mean 22 is
  // above, and would parse as an integer, on which as_double throws.
  EXPECT_EQ(records[2].at("last").as_double(), 7.25);
}

}  // namespace
}  // namespace velquor
