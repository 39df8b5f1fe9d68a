/*
 * Checks the text a record writer produces in each of its three formats, byte for byte. Two pairs
 * of fixtures, an ordinary plant and packet and a pair with awkward names, go through a helper
 * that joins the writer's header and one record, so each expected text is a complete output. The
 * JSON test for the awkward names also parses the line back, since what matters there is what a
 * reader gets. Times are fixed offsets from one UTC instant, so no result depends on the clock.
 */
#include "record_writer.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>

namespace velquor::logger {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2024-05-01T10:15:30Z
const system_clock::time_point kMayDay{seconds(1714558530)};

// The comma in the channel name and the quotes in the second point name make CSV quoting and JSON
// escaping necessary even in the ordinary case. The plant's name comes only from here; the packet
// carries none.
PlantDescription description() {
  PlantDescription plant("Boiler house");
  plant.addChannel("Boiler, north");
  plant.addPoint("T1", "Temperature", 0, 100);
  plant.addPoint("Level \"A\"", "Level", 0, 100);
  return plant;
}

// One real and one integer value, so that both kinds a point can hold are printed. The names
// repeat those in description().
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
  const RecordWriter writer(format, description());
  return writer.header() + writer.record(kMayDay + milliseconds(123), 7, packet());
}

TEST(RecordWriterTest, FormatsTimesAsUtcWithMilliseconds) {
  EXPECT_EQ(formatTime(kMayDay + milliseconds(123)), "2024-05-01T10:15:30.123Z");
  // Fractions are cut, not rounded: 999999 microseconds stay .999 and do not carry into second 31.
  EXPECT_EQ(formatTime(kMayDay + std::chrono::microseconds(999999)), "2024-05-01T10:15:30.999Z");
  EXPECT_EQ(formatTime(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
  // One millisecond before the epoch must be split as second -1 plus 999 ms; division towards zero
  // would give second 0 and -1 ms.
  EXPECT_EQ(formatTime(system_clock::time_point{} - milliseconds(1)), "1969-12-31T23:59:59.999Z");
}

// Columns are as wide as their longest entry plus two spaces: the quoted name takes 9, so T1 is
// followed by 9 spaces.
TEST(RecordWriterTest, WritesATableForPeople) {
  EXPECT_EQ(written(OutputFormat::table),
            "2024-05-01T10:15:30.123Z  packet 7  52 bytes  1 channel\n"
            "  Boiler, north\n"
            "    T1         Temperature  21.5\n"
            "    Level \"A\"  Level        -3\n");
}

TEST(RecordWriterTest, WritesOneJsonObjectPerLine) {
  EXPECT_EQ(written(OutputFormat::jsonl),
            "{\"time\":\"2024-05-01T10:15:30.123Z\",\"packet\":7,\"bytes\":52,"
            "\"plant\":\"Boiler house\",\"channels\":["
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

// The sum is not the double nearest to 0.3, so a shortened "0.3" would read back as another value;
// it takes 17 digits to tell them apart.
TEST(RecordWriterTest, WritesRealsSoThatTheyReadBackExactly) {
  DecodedPacket decoded = packet();
  decoded.channels[0].points.resize(1);
  decoded.channels[0].points[0].value = 0.1 + 0.2;
  const RecordWriter writer(OutputFormat::csv, description());
  EXPECT_EQ(writer.record(kMayDay, 1, decoded),
            "2024-05-01T10:15:30.000Z,1,\"Boiler, north\",T1,Temperature,"
            "0.30000000000000004\n");
}

// Names as a hostile or careless configuration may hold them: a line end, a tab, quotes and
// commas, wide characters, a byte that is no UTF-8, and a plant name that is not UTF-8 at all.
PlantDescription hostileDescription() {
  PlantDescription plant("Kessel \xe4");  // Latin-1
  plant.addChannel("Line\nTwo, \"q\"");
  plant.addPoint("T\t1", "Temperature", 0, 100);
  plant.addPoint("\xe4\xb8\xad\xe6\x96\x87", "Level", 0, 100);
  plant.addPoint("caf\xe9", "pH", 0, 14);
  return plant;
}

// Repeats the names of hostileDescription() byte for byte and in the same order.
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
  return writer.header() + writer.record(kMayDay, 3, hostilePacket());
}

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

// Only the channel name is quoted; its line end stays raw inside the quotes, so one row spans two
// lines of text. The tab and the invalid byte pass through unquoted and unchanged.
TEST(RecordWriterTest, CsvQuotesEveryFieldThatNeedsIt) {
  EXPECT_EQ(writtenHostile(OutputFormat::csv),
            "time,packet,channel,point,type,value\n"
            "2024-05-01T10:15:30.000Z,3,\"Line\nTwo, \"\"q\"\"\",T\t1,Temperature,21.5\n"
            "2024-05-01T10:15:30.000Z,3,\"Line\nTwo, \"\"q\"\"\",\xe4\xb8\xad\xe6\x96\x87,Level,7\n"
            "2024-05-01T10:15:30.000Z,3,\"Line\nTwo, \"\"q\"\"\",caf\xe9,pH,7.25\n");
}

TEST(RecordWriterTest, JsonLinesStayValidAndKeepTheExactBytes) {
  const std::string line = writtenHostile(OutputFormat::jsonl);
  // The first line end must be the last character, so the one inside the channel name has to be
  // escaped.
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  // Boost.JSON's default options reject invalid UTF-8, as a strict reader does.
  boost::json::error_code error;
  const boost::json::value record = boost::json::parse(line, error);
  ASSERT_FALSE(error) << error.message() << "\n" << line;
  // The invalid byte becomes U+FFFD, which loses its value; plant_bytes keeps the whole original
  // name in hex, ending in e4.
  EXPECT_EQ(record.at("plant").as_string(), "Kessel \xef\xbf\xbd");
  EXPECT_EQ(record.at("plant_bytes").as_string(), "4b657373656c20e4");
  const boost::json::object& channel = record.at("channels").at(0).as_object();
  EXPECT_EQ(channel.at("name").as_string(), "Line\nTwo, \"q\"");
  EXPECT_FALSE(channel.contains("name_bytes"));  // valid UTF-8 needs no second form
  const boost::json::array& points = channel.at("points").as_array();
  // Fatal on a mismatch, because the indexing below does not check its bounds.
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].at("name").as_string(), "T\t1");
  EXPECT_EQ(points[1].at("name").as_string(), "\xe4\xb8\xad\xe6\x96\x87");
  EXPECT_EQ(points[1].at("value").as_int64(), 7);
  EXPECT_EQ(points[2].at("name").as_string(), "caf\xef\xbf\xbd");
  EXPECT_EQ(points[2].at("name_bytes").as_string(), "636166e9");
  // The keys' order, "plant" right after "bytes":
  EXPECT_EQ(line.rfind("{\"time\":\"2024-05-01T10:15:30.000Z\",\"packet\":3,\"bytes\":60,"
                       "\"plant\":\"Kessel \xef\xbf\xbd\",\"plant_bytes\":\"4b657373656c20e4\","
                       "\"channels\":[",
                       0),
            0u);
}

}  // namespace
}  // namespace velquor::logger
