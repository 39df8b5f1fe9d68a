/*
 * Checks how configuration text becomes a plant description: through the readers that take a
 * string, through the loader that takes a path, and through addChannel and addPoint, which build
 * one by hand. Results are read back through the channel and point views, field by field or
 * flattened to a line by render. Several tests walk a table of cases under SCOPED_TRACE, so a
 * failure names its row. Refusals are mostly compared as whole texts through thrownBy, so a
 * changed word in a message fails here. The second suite covers file access: temporary files, a
 * FIFO, a folder and devices.
 */
#include "velquor/plant_description.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/temp_file.h"
#include "support/waiting.h"

namespace velquor {
namespace {

using testing::thrownBy;

// The match is exact: upper and lower case, the space inside "Flow speed" and a trailing space all
// count. An unknown type still has a width, 8 bytes; the four types held in 4 bytes are
// Concentration, Level, Quantity and Volume.
TEST(PlantDescriptionTest, KnowsTheElevenTypesAndTheirWidths) {
  const struct {
    const char* type;
    bool known;
    std::int32_t width;
  } cases[] = {
      {"Temperature", true, 8},
      {"Pressure", true, 8},
      {"Concentration", true, 4},
      {"Viscosity", true, 8},
      {"Turbidity", true, 8},
      {"Level", true, 4},
      {"Conductivity", true, 8},
      {"Flow speed", true, 8},
      {"Quantity", true, 4},
      {"Volume", true, 4},
      {"pH", true, 8},
      {"temperature", false, 8},
      {"PH", false, 8},
      {"Flow Speed", false, 8},
      {"FlowSpeed", false, 8},
      {"", false, 8},
      {"Level ", false, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(isKnownType(c.type), c.known);
    EXPECT_EQ(valueWidth(c.type), c.width);
  }
}

TEST(PlantDescriptionTest, ReadsThePlantOfTheBundledExample) {
  // Plant numbers count from 1, channel and point indexes from 0: below, getChannel(1).getPoint(3)
  // is the fourth point of the second channel of plant 3.
  const PlantDescription description = loadPlantDescription(VELQUOR_EXAMPLE_CONFIG, 3);
  EXPECT_EQ(description.getName(), "Mixing tank");
  ASSERT_EQ(description.getChannelCount(), 2u);
  EXPECT_EQ(description.getChannel(1).getName(), "Dosing");
  // An ASSERT, because the next line indexes point 3 and must not run on a shorter channel.
  ASSERT_EQ(description.getChannel(1).getPointCount(), 4u);
  const PointView last = description.getChannel(1).getPoint(3);
  EXPECT_EQ(last.getName(), "AI-804 Mix conductivity");
  EXPECT_EQ(last.getType(), "Conductivity");
  EXPECT_EQ(last.getMin(), 500.0);
  EXPECT_EQ(last.getMax(), 4500.0);
}

TEST(PlantDescriptionTest, ReadsNamesAndNumbersAsTheModuleDoes) {
  const std::string text = R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Name": "P",
      "Channels": [{"Name": "A\u0000B", "Points": [
        {"Name": "p\u0000q", "Type": "Level", "Min": "5", "Max": 10},
        {}
      ]}]}]}})";
  const PlantDescription description = readPlantDescription(text, 1);
  ASSERT_EQ(description.getChannelCount(), 1u);
  const ChannelView channel = description.getChannel(0);
  // The reader ends a channel's name at its first NUL, but keeps a point's name whole. The cut
  // belongs to reading: a name given to addChannel keeps its NUL.
  EXPECT_EQ(channel.getName(), "A");
  ASSERT_EQ(channel.getPointCount(), 2u);
  // The length has to be given; built from the literal alone, the string would end at the NUL.
  EXPECT_EQ(channel.getPoint(0).getName(), std::string("p\0q", 3));
  // "Min" is the string "5" here: it is neither converted nor refused, but read as 0.
  EXPECT_EQ(channel.getPoint(0).getMin(), 0.0);
  EXPECT_EQ(channel.getPoint(0).getMax(), 10.0);
  // An empty object still counts as a point, with an empty name and type.
  EXPECT_EQ(channel.getPoint(1).getName(), "");
  EXPECT_EQ(channel.getPoint(1).getType(), "");
}

// The number as the file writes it beside the clamped one the module compares with.
TEST(PlantDescriptionTest, KeepsTheDeclaredNumberOfPlantsAsWritten) {
  // The number is clamped to 32 bits, so 2147483648 becomes 2147483647 while its text keeps all
  // the digits. A fraction is cut, 2.5 to 2, and 1e3 has the text 1000. A string, a null or an
  // absent member gives 0 with an empty text. The lowest value is spelled -2147483647 - 1 because
  // 2147483648 does not fit an int.
  const struct {
    const char* member;
    std::int32_t number;
    const char* text;
  } cases[] = {
      {R"("Number of plants": 3)", 3, "3"},
      {R"("Number of plants": 2147483648)", 2147483647, "2147483648"},
      {R"("Number of plants": -2147483649)", -2147483647 - 1, "-2147483649"},
      {R"("Number of plants": 18446744073709551615)", 2147483647, "18446744073709551615"},
      {R"("Number of plants": 2.5)", 2, "2.5"},
      {R"("Number of plants": 1e3)", 1000, "1000"},
      {R"("Number of plants": "4")", 0, ""},
      {R"("Number of plants": null)", 0, ""},
      {R"("Other": 4)", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const PlantsConfiguration configuration =
        readConfiguration(std::string(R"({"Plants": {)") + c.member + "}}");
    EXPECT_EQ(configuration.numberOfPlants, c.number);
    EXPECT_EQ(configuration.numberOfPlantsText, c.text);
    // The descriptions stand before the number here, so readDeclaredPlants has to get past them to
    // find it, and must still return none of them.
    const PlantsConfiguration declared = readDeclaredPlants(
        std::string(R"({"Plants": {"Descriptions": [{"Name": "kept by no one"}], )") + c.member +
        "}}");
    EXPECT_EQ(declared.numberOfPlants, c.number);
    EXPECT_EQ(declared.numberOfPlantsText, c.text);
    EXPECT_TRUE(declared.descriptions.empty());
  }
}

// A plant as a line: name{channel[point:type:min:max ...] ...}, read through the views.
std::string render(const PlantDescription& plant) {
  std::string text = std::string(plant.getName()) + "{";
  for (const ChannelView channel : plant.getChannels()) {
    // The separator hangs on the view's own index, so a view that reports a wrong index changes
    // the line as well.
    text += (channel.getIndex() == 0 ? "" : " ") + std::string(channel.getName()) + "[";
    for (const PointView point : channel.getPoints()) {
      // std::to_string writes six decimals, which is why a bound of 1 appears as 1.000000 in the
      // expected lines.
      text += (point.getIndex() == 0 ? "" : " ") + std::string(point.getName()) + ":" +
              std::string(point.getType()) + ":" + std::to_string(point.getMin()) + ":" +
              std::to_string(point.getMax());
    }
    text += "]";
  }
  return text + "}";
}

// Every description of a file comes out with only its own channels, points and types.
TEST(PlantDescriptionTest, ReadsEveryDescriptionOfAFileOnItsOwn) {
  // The plant without channels, the channel without points and the unknown type "Mystery" are all
  // kept. readConfiguration does not apply the checks by which readPlantDescription refuses a
  // plant with no channel or a channel with no point.
  const PlantsConfiguration configuration = readConfiguration(R"({"Plants": {
      "Number of plants": 3, "Descriptions": [
        {"Name": "One", "Channels": [{"Name": "A", "Points": [
          {"Name": "a1", "Type": "Level", "Min": 1, "Max": 2},
          {"Name": "a2", "Type": "Mystery", "Min": 3, "Max": 4}]}]},
        {"Name": "Bare"},
        {"Name": "Two", "Channels": [
          {"Name": "B", "Points": [{"Name": "b1", "Type": "pH", "Min": 5, "Max": 6}]},
          {"Name": "Empty", "Points": []},
          {"Name": "C", "Points": [{"Name": "c1", "Type": "Level", "Min": 7, "Max": 8},
                                   {"Name": "c2", "Type": "pH", "Min": 9, "Max": 10}]}]}]}})");
  ASSERT_EQ(configuration.descriptions.size(), 3u);
  EXPECT_EQ(render(configuration.descriptions[0]),
            "One{A[a1:Level:1.000000:2.000000 a2:Mystery:3.000000:4.000000]}");
  EXPECT_EQ(render(configuration.descriptions[1]), "Bare{}");
  EXPECT_EQ(render(configuration.descriptions[2]),
            "Two{B[b1:pH:5.000000:6.000000] Empty[] "
            "C[c1:Level:7.000000:8.000000 c2:pH:9.000000:10.000000]}");
  // The plant's count is the sum over its channels: 1 + 0 + 2.
  EXPECT_EQ(configuration.descriptions[2].getPointCount(), 3u);
}

TEST(PlantDescriptionTest, BuildsAChannelAndItsPointsAtATime) {
  PlantDescription plant("Hand made");
  // addPoint takes no channel: it appends to the one added last, so before the first addChannel it
  // has nowhere to put the point.
  EXPECT_THROW(plant.addPoint("p", "Level", 0, 1), std::logic_error) << "no channel yet";
  // More types than are compared in turn, each coming back as the point's own.
  const std::string twentyTypes = "ABCDEFGHIJKLMNOPQRST";
  plant.addChannel(std::string_view("first\0channel", 13));
  // Forty points over twenty types use each type twice: point 25 has type F again, as point 5 had,
  // and must get the same text back.
  for (std::size_t p = 0; p < 40; ++p) {
    const auto bound = static_cast<double>(p);
    plant.addPoint("p" + std::to_string(p), twentyTypes.substr(p % 20, 1), -bound, bound);
  }
  plant.addChannel("empty");
  plant.addChannel("last");
  plant.addPoint(std::string_view("n\0ul", 4), "Level", 0.5, 1.5);

  ASSERT_EQ(plant.getChannelCount(), 3u);
  // 40 points in the first channel, none in the second, 1 in the last.
  EXPECT_EQ(plant.getPointCount(), 41u);
  EXPECT_EQ(plant.getChannel(0).getName(), std::string_view("first\0channel", 13));
  ASSERT_EQ(plant.getChannel(0).getPointCount(), 40u);
  std::size_t seen = 0;
  for (const PointView point : plant.getChannel(0).getPoints()) {
    SCOPED_TRACE(seen);
    EXPECT_EQ(point.getIndex(), seen);
    EXPECT_EQ(point.getName(), "p" + std::to_string(seen));
    EXPECT_EQ(point.getType(), twentyTypes.substr(seen % 20, 1));
    EXPECT_EQ(point.getMin(), -static_cast<double>(seen));
    EXPECT_EQ(point.getMax(), static_cast<double>(seen));
    ++seen;
  }
  EXPECT_EQ(seen, 40u);
  EXPECT_TRUE(plant.getChannel(1).getPoints().empty());
  EXPECT_EQ(plant.getChannel(2).getPoint(0).getName(), std::string_view("n\0ul", 4));

  // A copy is a description of its own.
  PlantDescription copy = plant;
  // The point goes to the copy's last channel, index 2, which then holds two points while the
  // original's still holds one.
  copy.addPoint("added", "pH", 0, 14);
  EXPECT_EQ(copy.getChannel(2).getPointCount(), 2u);
  EXPECT_EQ(plant.getChannel(2).getPointCount(), 1u);
  EXPECT_EQ(plant.getChannel(2).getPoint(0).getType(), "Level");
}

// A file is fed to the reader in pieces; what it reads is what the whole text reads, names and
// numbers cut by the pieces' ends included.
TEST(PlantDescriptionTest, ReadsAFileInPiecesAsItReadsTheWholeText) {
  std::string points;
  // The exponent runs from 0 to 308, and 1.7976931348623157e308 is the largest finite double, so
  // no bound overflows. The fraction .0625 is 1/16, exact in binary, which lets the last check
  // compare with ==.
  for (int p = 0; p < 30000; ++p) {
    points += std::string(p == 0 ? "" : ",") + R"({"Name": "PT-)" + std::to_string(p) +
              R"( sensor with a long name", "Type": ")" + (p % 3 == 0 ? "Level" : "Pressure") +
              R"(", "Min": -)" + std::to_string(p) + ".0625, \"Max\": 1.7976931348623157e" +
              std::to_string(p % 309) + "}";
  }
  const std::string text =
      R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Name": "Big", "Channels": [)"
      R"({"Name": "C", "Points": [)" +
      points + "]}]}]}}";
  // 3 MiB is 3145728 bytes, about 105 for each of the 30000 points. Shortening the point text
  // could bring the file below that, and the test would stop here.
  ASSERT_GT(text.size(), std::size_t{3} << 20) << "several pieces";
  const testing::TempFile file(text);
  const PlantDescription loaded = loadPlantDescription(file.path(), 1);
  const PlantDescription read = readPlantDescription(text, 1);
  ASSERT_EQ(loaded.getPointCount(), 30000u);
  ASSERT_EQ(loaded.getChannelCount(), 1u);
  const ChannelView channel = loaded.getChannel(0);
  for (const PointView point : read.getChannel(0).getPoints()) {
    // Looked up by the index of the point from the whole text, so a lost, doubled or shifted point
    // shows up as a mismatch.
    const PointView got = channel.getPoint(point.getIndex());
    ASSERT_EQ(got.getName(), point.getName());
    ASSERT_EQ(got.getType(), point.getType());
    ASSERT_EQ(got.getMin(), point.getMin());
    ASSERT_EQ(got.getMax(), point.getMax());
  }
  EXPECT_EQ(channel.getPoint(29999).getName(), "PT-29999 sensor with a long name");
  EXPECT_EQ(channel.getPoint(29999).getMin(), -29999.0625);
}

TEST(PlantDescriptionTest, RefusesWhatThePreparationRefuses) {
  // The declared number is set apart from the descriptions, so that a case can make the two
  // disagree.
  const auto withPlants = [](const char* descriptions, int declared) {
    return R"({"Plants": {"Number of plants": )" + std::to_string(declared) +
           R"(, "Descriptions": )" + descriptions + "}}";
  };
  const char* const onePlant =
      R"([{"Name": "One", "Channels": [{"Name": "C", "Points": [{"Name": "p"}]}]}])";
  // The rows also fix the order of the checks. Number 11 is out of range even where 11 plants are
  // declared, and plant 2 of 1 declared is refused for the declaration, not for the missing
  // description. The channel written as 7 is taken as one with an empty name and no points, so it
  // fails at the point check.
  const struct {
    const char* what;
    std::string text;
    std::int32_t plantNumber;
    const char* error;
  } cases[] = {
      {"plant number 0", withPlants(onePlant, 1), 0, "plant number 0 is outside 1 to 10"},
      {"plant number 11", withPlants(onePlant, 11), 11, "plant number 11 is outside 1 to 10"},
      {"above the declared number", withPlants(onePlant, 1), 2,
       "plant number 2 is above the 1 plants that \"Number of plants\" declares"},
      {"fewer descriptions than declared", withPlants(onePlant, 3), 2,
       "\"Descriptions\" holds 1 entries, fewer than the plant number 2"},
      {"no channel", withPlants(R"([{"Name": "Empty", "Channels": []}])", 1), 1,
       "plant 1 \"Empty\" has no channel"},
      {"a channel without points",
       withPlants(R"([{"Name": "Half", "Channels": [{"Name": "C", "Points": [{}]},
                  {"Name": "D", "Points": []}]}])",
                  1),
       1, "channel 2 \"D\" of plant 1 \"Half\" has no point"},
      {"a channel that is no object", withPlants(R"([{"Name": "Odd", "Channels": [7]}])", 1), 1,
       "channel 1 \"\" of plant 1 \"Odd\" has no point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(readPlantDescription(c.text, c.plantNumber), ConfigurationError);
    EXPECT_EQ(thrownBy([&] { readPlantDescription(c.text, c.plantNumber); }), c.error);
  }

  EXPECT_THROW(readConfiguration("{\"Plants\": "), ConfigurationError);
  const std::string notJson = thrownBy([] { readPlantDescription("{\"Plants\": ", 1); });
  // rfind with position 0 tests for a prefix; the parser's own words after it are left open. The
  // next check keeps the message to one line.
  EXPECT_EQ(notJson.rfind("the configuration is not valid JSON: ", 0), 0u) << notJson;
  EXPECT_EQ(notJson.find('\n'), std::string::npos) << notJson;
}

// A host can tell the checks apart without reading the message.
TEST(PlantDescriptionTest, SaysWhichCheckRefusesThePlant) {
  // Wrongly shaped input counts as absent. The root [1] declares no plants, so plant 1 is already
  // above the declared number, and "Channels" given as an object holds no channel. With {} and
  // number 11 the range check answers first.
  const struct {
    const char* text;
    std::int32_t plantNumber;
    PlantRefusal refusal;
  } cases[] = {
      {"{}", 11, PlantRefusal::numberOutOfRange},
      {"[1]", 1, PlantRefusal::aboveDeclared},
      {R"({"Plants": {"Number of plants": 2}})", 1, PlantRefusal::noDescription},
      {R"({"Plants": {"Number of plants": 2, "Descriptions": [{}]}})", 2,
       PlantRefusal::noDescription},
      {R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Channels": {}}]}})", 1,
       PlantRefusal::noChannel},
      {R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Channels": [{}]}]}})", 1,
       PlantRefusal::channelWithoutPoint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Caught by hand because the refusal code is read from the exception. One of another type
    // passes this handler and fails the test.
    try {
      readPlantDescription(c.text, c.plantNumber);
      ADD_FAILURE() << "accepted";
    } catch (const PlantRefusedError& refused) {
      EXPECT_EQ(refused.getRefusal(), c.refusal) << refused.what();
    }
  }
}

// Every reader of configuration text says where it stops being JSON; a file's reader says it in
// the form compilers use.
TEST(PlantDescriptionTest, SaysWhereTheTextStopsBeingJson) {
  const std::string text = "{\"Plants\": {\"Number of plants\": 1,\n  \"Descriptions\": [],\n}}\n";
  const char* const reason = "a comma before '}' (JSON has no trailing commas)";
  // Takes any callable, so that the two text readers and the file loader are held to the same
  // position and reason.
  const auto expectPosition = [&](auto read) {
    try {
      read();
      ADD_FAILURE() << "accepted";
    } catch (const ConfigurationSyntaxError& failure) {
      EXPECT_EQ(failure.getLine(), 3u);
      EXPECT_EQ(failure.getColumn(), 1u);
      EXPECT_EQ(failure.getReason(), reason);
      EXPECT_EQ(failure.describeAt("plants.json"), std::string("plants.json:3:1: ") + reason);
    }
  };
  expectPosition([&] { readConfiguration(text); });
  expectPosition([&] { readPlantDescription(text, 1); });

  const testing::TempFile file(text);
  // The loader's message already carries the path and position, in the form describeAt gives; the
  // exception keeps its line and column too, as the next check shows.
  EXPECT_EQ(thrownBy([&] { loadPlantDescription(file.path(), 1); }),
            file.path() + ":3:1: " + reason);
  expectPosition([&] { loadPlantDescription(file.path(), 1); });
}

TEST(PlantDescriptionTest, ReadsTheTextOnlyUpToItsFirstNul) {
  // What follows the NUL is not JSON, so a reader that went on would throw instead of returning
  // the plant.
  const std::string text = std::string(R"({"Plants": {"Number of plants": 1, "Descriptions": [
      {"Name": "N", "Channels": [{"Name": "C", "Points": [{"Name": "p"}]}]}]}})") +
                           '\0' + "trailing bytes the module never reads";
  const testing::TempFile file(text);
  EXPECT_EQ(loadPlantDescription(file.path(), 1).getName(), "N");
}

TEST(ConfigurationFileTest, ReadsARegularFileWhole) {
  // 24 bytes: 8 of JSON, a NUL, 13 of text, a newline and a last NUL. Here every byte comes back,
  // whereas loadPlantDescription stops at the first NUL.
  const std::string text = std::string("{\"a\": 1}\0after the NUL\n\0", 24);
  const testing::TempFile file(text);
  EXPECT_EQ(readConfigurationFile(file.path()), text);
  const testing::TempFile empty("");
  EXPECT_EQ(readConfigurationFile(empty.path()), "");
}

// Each refusal names the path and the system's reason, and nothing is opened that is not a
// regular file: a FIFO with no writer would block an open or a read for good.
TEST(ConfigurationFileTest, RefusesWhatIsNotARegularFileBeforeReading) {
  // Lends its path as a stem for the FIFO and the folder, and serves as the regular file that
  // "/below" wrongly treats as a folder.
  const testing::TempFile placeholder("");
  const std::string fifo = placeholder.path() + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = placeholder.path() + ".folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/nonexistent/VelquorPlants.txt",
       "cannot read configuration file /nonexistent/VelquorPlants.txt: No such file or directory"},
      {fifo, "cannot read configuration file " + fifo + ": is not a regular file (a FIFO)"},
      {folder, "cannot read configuration file " + folder + ": is not a regular file (a folder)"},
      {"/dev/zero",
       "cannot read configuration file /dev/zero: is not a regular file (a character device)"},
      {placeholder.path() + "/below",
       "cannot read configuration file " + placeholder.path() + "/below: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Read on a thread of its own, so that a blocked open shows as a timeout. The future of
    // std::async waits for its thread when destroyed, so the thread has to be released before the
    // test can return.
    auto refusal = std::async(std::launch::async,
                              [&c] { return thrownBy([&c] { readConfigurationFile(c.path); }); });
    if (refusal.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Blocked on the FIFO: a writer that comes and goes at once lets the read end, so that
      // the test fails instead of hanging.
      ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
      FAIL() << "the read blocked";
    }
    EXPECT_EQ(refusal.get(), c.error);
    // Runs on the test's own thread, after the read above has been seen to return for this path.
    EXPECT_THROW(loadPlantDescription(c.path, 1), ConfigurationError);
  }
  ::unlink(fifo.c_str());
  ::rmdir(folder.c_str());
}

// The module refuses a file of 2 GiB or more before reading it, and so does every host reader.
TEST(ConfigurationFileTest, RefusesAFileTheModuleIsTooSmallToRead) {
  const testing::TempFile file("");
  // 2147483648 bytes, the smallest size that is refused. The shift is done in off_t because 1 <<
  // 31 does not fit a positive int.
  ASSERT_EQ(::truncate(file.path().c_str(), off_t{1} << 31), 0);  // sparse: takes no room
  const std::string refusal =
      "cannot read configuration file " + file.path() + ": File too large (2 GiB or more)";
  EXPECT_EQ(thrownBy([&] { readConfigurationFile(file.path()); }), refusal);
  EXPECT_EQ(thrownBy([&] { loadPlantDescription(file.path(), 1); }), refusal);
}

// A relative path is looked for in the current directory, and a refusal says so; an absolute
// one needs no such word.
TEST(ConfigurationFileTest, SaysWhereAMissingRelativePathWasLookedFor) {
  // getcwd returns null when the path does not fit the buffer; the ASSERT then stops before
  // directory is used in the expected text.
  char directory[4096];
  ASSERT_NE(::getcwd(directory, sizeof directory), nullptr);
  const std::string relative = "no-such-velquor-configuration.json";
  EXPECT_EQ(thrownBy([&] { readConfigurationFile(relative); }),
            "cannot read configuration file " + relative +
                ": No such file or directory (looked for in the current directory, " + directory +
                ")");
  EXPECT_EQ(thrownBy([&] { readConfigurationFile("/no-such-velquor-configuration.json"); }),
            "cannot read configuration file /no-such-velquor-configuration.json: No such file "
            "or directory");
}

TEST(ConfigurationFileTest, NamesTheSystemsReasonForAFileItMayNotRead) {
  // Root passes over the mode bits, so the chmod below would refuse it nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const testing::TempFile file("{}");
  ASSERT_EQ(::chmod(file.path().c_str(), 0), 0);
  EXPECT_EQ(thrownBy([&] { readConfigurationFile(file.path()); }),
            "cannot read configuration file " + file.path() + ": Permission denied");
}

}  // namespace
}  // namespace velquor
