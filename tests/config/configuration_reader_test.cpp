#include "config/configuration_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/tree_reading.h"

namespace velquor {
namespace {

using namespace std::string_literals;
using testing::describeModel;
using testing::readConfigurationByTree;

std::string nested(std::size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// One channel whose points cycle through distinct types, more than the reader compares in turn.
std::string manyTypes(int types, int points) {
  std::string text =
      R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Channels": [{"Points": [)";
  for (int i = 0; i < points; ++i) {
    text += (i == 0 ? "" : ",") + std::string(R"({"Name": "p", "Type": "T)") +
            std::to_string(i % types) + R"("})";
  }
  return text + "]}]}]}}";
}

// Texts whose verdict is pinned here; the model is held to the tree oracle's.
struct ReadCase {
  const char* label;
  std::string text;
  bool valid;
};

const std::vector<ReadCase> kCases = {
    {"empty text", "", false},
    {"whitespace only", " \t\r\n", false},
    {"comment", R"({"Plants": {}} // note)", false},
    {"block comment", R"(/* a */ {"Plants": {}})", false},
    {"trailing comma", R"({"Plants": {"Number of plants": 1,}})", false},
    {"text after the root", R"({"Plants": {}} x)", false},
    {"second root", R"({} {})", false},
    {"byte-order mark", "\xEF\xBB\xBF{}", false},
    {"text ends at a NUL", "{\"Plants\": {\"Number of plants\": 3}}\0garbage"s, true},
    {"NUL inside a value ends the text early", "{\"Plants\": {\"Number of\0 plants\": 3}}"s, false},
    {"invalid UTF-8 kept",
     "{\"Plants\": {\"Number of plants\": 1, \"Descriptions\": [{\"Name\": "
     "\"\xFF\xFE\", \"Channels\": [{\"Name\": \"\xC3\", \"Points\": "
     "[{\"Name\": \"\x80\"}]}]}]}}",
     true},
    {"escaped lone surrogate", R"({"Plants": {"Descriptions": [{"Name": "\ud800"}]}})", false},
    {"201 nested empty arrays", nested(201, ""), true},
    {"202 nested empty arrays", nested(202, ""), false},
    {"a number inside 201 arrays", nested(201, "1"), false},
    {"a number inside 200 arrays", nested(200, "1"), true},
    {"a number inside 201 arrays, then a syntax error", nested(201, "1") + ",", false},
    {"a number inside 201 arrays, then 202 arrays",
     "[" + nested(200, "1") + "," + nested(202, "") + "]", false},
    {"an empty object inside 200 arrays", nested(200, "{}"), true},
    {"a member inside 200 arrays and an object", nested(200, R"({"a": 1})"), false},
    {"carriage returns are whitespace", "{\r\n\"Plants\":\r\n{\"Number of plants\": 2}\r\n}\r\n",
     true},
    {"root not an object", R"([{"Plants": {"Number of plants": 3}}])", true},
    {"number of plants truncated", R"({"Plants": {"Number of plants": 2.9}})", true},
    {"number of plants clamped", R"({"Plants": {"Number of plants": -1e300}})", true},
    {"number of plants beyond int64", R"({"Plants": {"Number of plants": 18446744073709551615}})",
     true},
    {"number of plants as text", R"({"Plants": {"Number of plants": "2"}})", true},
    {"huge exponent", R"({"Plants": {"Number of plants": 1e99999999999}})", false},
    {"later number of plants wins, even of the wrong type",
     R"({"Plants": {"Number of plants": 4, "Number of plants": null}})", true},
    {"later Plants wins", R"({"Plants": {"Number of plants": 4, "Descriptions": [{}]},
                             "Plants": {"Descriptions": [{"Name": "b"}]}})",
     true},
    {"later Descriptions restarts", R"({"Plants": {"Descriptions": [{"Name": "a", "Channels":
       [{"Points": [{"Name": "p"}]}]}, {}], "Number of plants": 2, "Descriptions": [{"Name": "b"}]}})",
     true},
    {"later Channels and Points restart",
     R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Channels": [{"Name": "c1",
       "Points": [{"Name": "x"}, {"Name": "y"}], "Name": "c2", "Points": [{"Name": "z"}]}],
       "Name": "d", "Channels": [{"Points": [{"Name": "w", "Min": 1}, 5, "s"]}, 7,
       {"Points": []}]}]}})",
     true},
    {"point members of every shape", R"({"Plants": {"Number of plants": 1, "Descriptions": [{
       "Channels": [{"Name": "a\u0000b", "Points": [{"Name": "n\u0000m", "Type": "Level",
       "Min": -5, "Max": 1e3, "Min": "5", "Type": ["pH"], "Extra": {"Name": "q"}},
       {"Type": "pH", "Max": 18446744073709551615, "Min": -0.0}, {}, [], null]}]}]}})",
     true},
    {"strings in nested ignored values", R"({"Plants": {"Number of plants": 1, "Other":
       {"Descriptions": [{"Name": "no"}]}, "Descriptions": [{"Name": "yes", "Deep":
       {"Channels": [{"Points": [{}]}]}, "Channels": {"Points": [{}]}}]}})",
     true},
    {"forty types, each twice", manyTypes(40, 80), true},
    {"descriptions that are not objects", R"({"Plants": {"Number of plants": 3,
       "Descriptions": [1, "two", [{"Name": "three"}]]}})",
     true},
};

// Feeds text to a reader into model piece bytes at a time; true when it was read whole.
bool readInPieces(const std::string& text, std::size_t piece, ConfigurationModel& model) {
  ConfigurationReader reader(model, 0);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    reader.feed(text.data() + at, std::min(piece, text.size() - at));
  }
  return reader.finish();
}

// The model a text gives with the given description kept, through both readers.
void expectSameAsTree(const std::string& text, bool valid, std::size_t kept,
                      ConfigurationReader::Root root = ConfigurationReader::Root::configuration) {
  ConfigurationModel streamed;
  ConfigurationModel tree;
  std::string streamedError;
  std::string treeError;
  const bool treeValid = readConfigurationByTree(text, tree, kept, root, &treeError);
  EXPECT_EQ(treeValid, valid) << "tree oracle";
  EXPECT_EQ(readConfiguration(text, streamed, kept, root, &streamedError), valid);
  EXPECT_EQ(streamedError, treeError);
  if (valid) {
    EXPECT_EQ(describeModel(streamed), describeModel(tree));
  }
}

TEST(ConfigurationReaderTest, VerdictsAndModelsMatchTheTreeReading) {
  for (const ReadCase& row : kCases) {
    SCOPED_TRACE(row.label);
    for (const std::size_t kept :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, ConfigurationReader::kEveryDescription}) {
      SCOPED_TRACE(kept);
      expectSameAsTree(row.text, row.valid, kept);
    }
  }
}

TEST(ConfigurationReaderTest, ALoneDescriptionIsItsOnlyEntry) {
  for (const ReadCase& row : kCases) {
    SCOPED_TRACE(row.label);
    expectSameAsTree(row.text, row.valid, 0, ConfigurationReader::Root::description);
  }
}

// Pieces of every size give the model of the whole text: strings, keys and numbers that span
// two pieces, and a NUL that ends a later piece. The parser would read the long number one bit
// off were it cut, or near the end of a piece.
TEST(ConfigurationReaderTest, PiecesOfAnySizeGiveTheSameModel) {
  const std::string text =
      "{\"Plants\": {\"Number of plants\": 12345, \"Descriptions\": [{\"Name\": \"Boiler house\","
      " \"Channels\": [{\"Name\": \"Heater\", \"Points\": [{\"Name\": \"T1\", \"Type\": "
      "\"Temperature\", \"Min\": 20, \"Max\": 120.5}, {\"Name\": \"L\\u00e9vel\", \"Type\": "
      "\"Level\", \"Min\": -3.25e2, \"Max\": 92.0000000003365717745130225664}]}]}]}}\0 "
      "ignored ["s;
  ConfigurationModel whole;
  ASSERT_TRUE(readConfiguration(text, whole, 0));
  const std::string expected = describeModel(whole);
  EXPECT_EQ(expected,
            "plants 12345 '12345', descriptions 1\n"
            "description 0 'Boiler house' channels [0,1)\n"
            "channel 'Heater' points [0,2)\n"
            "point 'T1' 'Temperature' 20 120.5\n"
            "point 'L\xC3\xA9vel' 'Level' -325 92.00000000033657\n");
  for (std::size_t piece = 1; piece <= 80; ++piece) {
    SCOPED_TRACE(piece);
    ConfigurationModel model;
    ASSERT_TRUE(readInPieces(text, piece, model));
    EXPECT_EQ(describeModel(model), expected);
  }
}

// A number that is no integer reads from its own text as strtod reads it, whatever pieces the text
// arrives in and however near a piece's end the number lies: the nearest double, and beyond a
// double's range infinity or zero with the number's sign. The tree oracle reads it so too.
TEST(ConfigurationReaderTest, NumbersReadFromTheirTextAsStrtodReadsThem) {
  const std::vector<std::string> kNumbers = {
      "120.5",
      "-0.0",
      "994.70344264032246",  // the parser's own reading is one bit off, in any buffer
      "92.0000000003365717745130225664",
      "9007199254740993.0",  // halfway between two doubles: the even one
      "900719925474099.1",   // digits that make a double exactly: divided by ten once
      "900719925474099.5",   // digits that do not
      "3e23",                // a power of ten that is not
      "0." + std::string(100, '5'),
      "1.7976931348623157e308",  // the largest double
      "1.7976931348623158e308",  // rounds down to it
      "1.7976931348623159e308",  // rounds up, beyond it: infinity
      "-1.7976931348623159e308",
      "1e2147483647",
      "1" + std::string(400, '0') + "e-50",    // 1e350, with a negative exponent
      "1" + std::string(400, '0') + "e-1000",  // 1e-600: the exponent outweighs the digits
      "2.2250738585072011e-308",               // the largest subnormal
      "2.4703282292062328e-324",               // rounds up to the smallest subnormal
      "2.4703282292062327e-324",               // rounds down: zero
      "-2.4703282292062327e-324",
      "0." + std::string(400, '0') + "1e50",  // 1e-351, with a positive exponent
      "-1e-2147483647",
      "0e999999",
  };
  for (const std::string& number : kNumbers) {
    SCOPED_TRACE(number);
    const double expected = std::strtod(number.c_str(), nullptr);
    char digits[32];
    const std::string expectedText(digits, std::to_chars(digits, digits + 32, expected).ptr);
    const std::string text = R"({"Plants": {"Number of plants": )" + number +
                             R"(, "Descriptions": [{"Channels": [{"Points": [{"Min": )" + number +
                             R"(, "Max": )" + number + "}]}]}]}}";
    ConfigurationModel tree;
    ASSERT_TRUE(readConfigurationByTree(text, tree, 0));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(tree.points.min.at(0)),
              std::bit_cast<std::uint64_t>(expected))
        << "tree oracle";
    for (const std::size_t piece : {text.size(), std::size_t{1}, std::size_t{2}, std::size_t{7},
                                    std::size_t{33}, std::size_t{64}}) {
      SCOPED_TRACE(piece);
      ConfigurationModel model;
      ASSERT_TRUE(readInPieces(text, piece, model));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(model.points.min.at(0)),
                std::bit_cast<std::uint64_t>(expected));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(model.points.max.at(0)),
                std::bit_cast<std::uint64_t>(expected));
      EXPECT_EQ(model.numberOfPlantsText, expectedText);
      EXPECT_EQ(describeModel(model), describeModel(tree));
    }
  }
}

// A failure early in the text is reported only by finish(), and nothing fed after it changes
// the verdict.
TEST(ConfigurationReaderTest, TheVerdictComesAfterTheLastPiece) {
  ConfigurationModel model;
  ConfigurationReader reader(model, 0);
  reader.feed("{\"Plants\": x", 12);
  reader.feed("}", 1);
  EXPECT_FALSE(reader.finish());

  ConfigurationReader truncated(model, 0);
  truncated.feed("{\"Plants\": {", 12);
  EXPECT_FALSE(truncated.finish());
}

}  // namespace
}  // namespace velquor
