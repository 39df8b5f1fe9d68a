/*
 * Reads plant descriptions from JSON text, parses a Plant over the resulting model, and checks the
 * channel and point lists it keeps as well as the exact report it writes to standard output. A
 * test builds a PlantOver, starts a CaptureStdout and only then calls parse, so that the report
 * lands in the capture. The lists are compared through summary, which flattens them to one line of
 * text. One test goes on to generate values and tells reals from integers by the size of the
 * packet.
 */
#include "config/plant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <forward_list>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration_reader.h"
#include "support/capture_stdout.h"

namespace velquor {
namespace {

using namespace std::string_literals;
using testing::CaptureStdout;

// Takes the text as a description on its own, not as a whole configuration. Text that is not JSON
// throws, so a slip in a test's own input cannot pass for a failure of Plant::parse. Valid JSON of
// the wrong shape, such as null or an array, has to get through here, because the failure cases
// expect parse to refuse it.
ConfigurationModel readDescription(std::string_view text) {
  ConfigurationModel model;
  if (!readConfiguration(text, model, 0, ConfigurationReader::Root::description)) {
    throw std::invalid_argument("test description does not parse: " + std::string(text));
  }
  return model;
}

// A description read from text and a Plant over it. The model is declared first, so it
// outlives the plant, as the Controller arranges.
struct PlantOver {
  // Members are initialized in declaration order, so the text is fully read before the Plant is
  // built on the model. parse is left to the test, which has to start its capture first.
  explicit PlantOver(std::string_view text) : model(readDescription(text)), plant(model) {}

  ConfigurationModel model;
  Plant plant;
};

// The lists as text: each channel's name, then its points' names in brackets.
std::string summary(const Plant& plant) {
  // Each name and each channel is followed by its separator, so a plant without channels gives an
  // empty string, and expected texts end in a space, as in "A[a1;a2;] ".
  std::string text;
  for (const Channel& channel : plant.getChannels()) {
    text += channel.name + "[";
    for (const Point& point : channel.points) text += point.name + ";";
    text += "] ";
  }
  return text;
}

// A type outside the eleven (format/wire_format.h's table, tested with it) is accepted and
// emulated as a real: its value takes 8 bytes in a packet, an integer kind's 4.
TEST(PlantKindsTest, OtherTypeNamesAreAcceptedAsReals) {
  // Type names are matched by exact case: "temperature" and "Flow Speed" differ from known names
  // in case alone. Level is the contrast, a known integer kind. The expected size is 8 + 6 + 40 +
  // 6 = 60 bytes; one real taken for an integer would make it 56.
  PlantOver plant(R"({"Channels": [{"Name": "C", "Points": [
      {"Name": "a", "Type": "temperature"}, {"Name": "b", "Type": "Flow Speed"},
      {"Name": "c", "Type": ""}, {"Name": "d"}, {"Name": "e", "Type": "Level"}]}]})");
  CaptureStdout out;
  ASSERT_TRUE(plant.plant.parse());
  // The header, the channel (count, "C", NUL), four reals and one integer (name, NUL, value).
  EXPECT_EQ(plant.plant.generateValues(false), 8 + 6 + 4 * (2 + 8) + (2 + 4));
  plant.plant.clearFresh();
}

TEST(PlantParseTest, PrintsTheReport) {
  PlantOver plant(R"({"Name": "Plant", "Channels": [{"Name": "Heater", "Points": [
      {"Name": "T1", "Type": "Temperature", "Min": 20, "Max": 120.5},
      {"Name": "L1", "Type": "Level", "Min": 0, "Max": 100}]}]})");
  CaptureStdout out;
  ASSERT_TRUE(plant.plant.parse());
  // The plant's own name does not appear. Two spaces stand between the type and Min, and an empty
  // line opens and closes the report.
  EXPECT_EQ(out.text(),
            "\n"
            "Plant parsing results:\n"
            "Channel Heater:\n"
            "T1 Temperature  20 120.5\n"
            "L1 Level  0 100\n"
            "\n");
}

// The stream's default double insertion: six significant digits, exponent form below 1e-4 and
// from 1e6. Min and Max are printed as given, unchecked.
TEST(PlantParseTest, ReportFormatsNumbersAsTheStreamDoes) {
  // At six digits 14.000001 becomes 14, and 999999.5 rounds up to 1e+06, which also changes its
  // form. Row g keeps a Min above its Max. Bounds that are missing, or are a string or a boolean,
  // read as 0. The empty object is still a point: its line is the separators alone, three spaces,
  // and then 0 0.
  PlantOver plant(R"({"Channels": [{"Name": "Numbers", "Points": [
      {"Name": "a", "Type": "Pressure", "Min": 120.5, "Max": 1000000},
      {"Name": "b", "Type": "Pressure", "Min": 1500000, "Max": 0.00001},
      {"Name": "c", "Type": "Pressure", "Min": 14.000001, "Max": 0},
      {"Name": "d", "Type": "Pressure", "Min": 10, "Max": 10.0},
      {"Name": "e", "Type": "Pressure", "Min": -3.25, "Max": 123456789},
      {"Name": "f", "Type": "Pressure", "Min": 0.0001, "Max": 999999.5},
      {"Name": "g", "Type": "Pressure", "Min": 9, "Max": 1},
      {"Name": "h", "Type": "Pressure", "Min": "5", "Max": true},
      {"Name": "i", "Type": "Pressure"},
      {}]}]})");
  CaptureStdout out;
  ASSERT_TRUE(plant.plant.parse());
  EXPECT_EQ(out.text(),
            "\n"
            "Plant parsing results:\n"
            "Channel Numbers:\n"
            "a Pressure  120.5 1e+06\n"
            "b Pressure  1.5e+06 1e-05\n"
            "c Pressure  14 0\n"
            "d Pressure  10 10\n"
            "e Pressure  -3.25 1.23457e+08\n"
            "f Pressure  0.0001 1e+06\n"
            "g Pressure  9 1\n"
            "h Pressure  0 0\n"
            "i Pressure  0 0\n"
            "   0 0\n"
            "\n");
  // std::cout is shared by the whole process, so the report has to leave its precision and flags
  // at the defaults.
  EXPECT_EQ(std::cout.precision(), 6);
  EXPECT_EQ(std::cout.flags(), std::ios_base::skipws | std::ios_base::dec);
}

TEST(PlantParseTest, KeepsTheDescriptionsOrderWithRepeatedNames) {
  // The name x occurs twice within A, and A occurs twice in the plant, each time with other types
  // and bounds. Merging by name, looking records up by name or reversing a list would therefore
  // show in the texts below.
  PlantOver plant(R"({"Channels": [
      {"Name": "A", "Points": [{"Name": "x", "Type": "Level", "Min": 1, "Max": 2},
                               {"Name": "x", "Type": "pH", "Min": 3, "Max": 4},
                               {"Name": "y", "Type": "Volume", "Min": 5, "Max": 6}]},
      {"Name": "B", "Points": [{"Name": "x", "Type": "Quantity", "Min": 7, "Max": 8}]},
      {"Name": "A", "Points": [{"Name": "z", "Type": "Turbidity", "Min": 9, "Max": 10}]}]})");
  CaptureStdout out;
  ASSERT_TRUE(plant.plant.parse());
  EXPECT_EQ(summary(plant.plant), "A[x;x;y;] B[x;] A[z;] ");
  EXPECT_EQ(out.text(),
            "\n"
            "Plant parsing results:\n"
            "Channel A:\n"
            "x Level  1 2\n"
            "x pH  3 4\n"
            "y Volume  5 6\n"
            "Channel B:\n"
            "x Quantity  7 8\n"
            "Channel A:\n"
            "z Turbidity  9 10\n"
            "\n");

  // The records themselves carry what the report shows, with no flag set.
  const std::forward_list<Channel> channels = plant.plant.getChannels();
  const Channel& first = channels.front();
  EXPECT_FALSE(first.fresh);
  // The second x of channel A: pH with 3 to 4 tells it from the first, which is Level with 1 to 2.
  const Point& second = *std::next(first.points.begin());
  EXPECT_EQ(second.type, "pH");
  EXPECT_EQ(second.min, 3.0);
  EXPECT_EQ(second.max, 4.0);
  for (const Channel& channel : plant.plant.getChannels()) {
    EXPECT_FALSE(channel.fresh) << channel.name;
    for (const Point& point : channel.points) EXPECT_FALSE(point.fresh) << point.name;
  }
}

TEST(PlantParseTest, ChannelNamesEndAtANulAndPointNamesDoNot) {
  PlantOver plant(R"({"Channels": [
      {"Name": "ab\u0000cd", "Points": [{"Name": "pq\u0000rs", "Type": "Level", "Max": 1}]},
      {"Name": "\u0000x", "Points": [{"Name": "\u0000", "Type": "pH", "Max": 2}]}]})");
  CaptureStdout out;
  ASSERT_TRUE(plant.plant.parse());
  // The s suffix keeps the literal whole; without it the expected text would stop at "ab[pq".
  EXPECT_EQ(summary(plant.plant), "ab[pq\0rs;] [\0;] "s);
  EXPECT_EQ(out.text(),
            "\n"
            "Plant parsing results:\n"
            "Channel ab:\n"
            "pq\0rs Level  0 1\n"
            "Channel :\n"
            "\0 pH  0 2\n"
            "\n"s);
}

struct FailureCase {
  const char* label;
  // Not owned: some rows point into the strings of texts, which must outlive the table.
  const char* description;
  const char* kept;  // summary() of the channels left in the plant
};

// A failing parse prints nothing; channels completed before the failing one stay, the failing one
// and those after it are not added.
TEST(PlantParseTest, FailuresPrintNothingAndKeepTheCompletedChannels) {
  const char* const kTwoPoints = R"({"Name": "A", "Points": [{"Name": "a1"}, {"Name": "a2"}]})";
  const char* const kLast = R"({"Name": "C", "Points": [{"Name": "c1"}]})";
  // Each entry becomes the middle channel between a good A and a good C, so a correct result holds
  // A but neither the bad channel nor C.
  const std::string withSecond[] = {
      R"({"Name": "B", "Points": []})",
      R"({"Name": "B"})",
      R"({"Name": "B", "Points": {"Name": "b1"}})",
      R"({"Name": "B", "Points": "b1"})",
      "5",
      R"("B")",
      "null",
  };
  // Filled completely before the table takes c_str() pointers, because a later push_back could
  // move the strings and leave those pointers dangling. The rows index it in the order of
  // withSecond, so a new entry there belongs at the end.
  std::vector<std::string> texts;
  for (const std::string& second : withSecond) {
    texts.push_back(std::string(R"({"Channels": [)") + kTwoPoints + ", " + second + ", " + kLast +
                    "]}");
  }
  const FailureCase kCases[] = {
      {"no Channels", "{}", ""},
      {"Channels an object", R"({"Channels": {"Name": "A", "Points": [{}]}})", ""},
      {"Channels empty", R"({"Channels": []})", ""},
      {"Channels a string", R"({"Channels": "A"})", ""},
      {"Channels null", R"({"Channels": null})", ""},
      {"description an array", R"([{"Channels": [{"Name": "A", "Points": [{}]}]}])", ""},
      {"description null", "null", ""},
      {"first channel without points", R"({"Channels": [{"Name": "A", "Points": []}]})", ""},
      {"second channel with empty Points", texts[0].c_str(), "A[a1;a2;] "},
      {"second channel without Points", texts[1].c_str(), "A[a1;a2;] "},
      {"second channel with Points an object", texts[2].c_str(), "A[a1;a2;] "},
      {"second channel with Points a string", texts[3].c_str(), "A[a1;a2;] "},
      {"second channel a number", texts[4].c_str(), "A[a1;a2;] "},
      {"second channel a string", texts[5].c_str(), "A[a1;a2;] "},
      {"second channel null", texts[6].c_str(), "A[a1;a2;] "},
  };
  for (const FailureCase& row : kCases) {
    SCOPED_TRACE(row.label);
    PlantOver plant(row.description);
    CaptureStdout out;
    EXPECT_FALSE(plant.plant.parse());
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(summary(plant.plant), row.kept);
  }
}

}  // namespace
}  // namespace velquor
