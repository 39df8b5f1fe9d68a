// Configuration lint: one small configuration per warning, with the plant, the JSON Pointer and
// the text each warning gives; places the module never reads give none; and the drawn range.
#include "velquor/configuration_lint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/waiting.h"

namespace velquor {
namespace {

using testing::thrownBy;

// One plant with one channel "C" whose points are pointsJson.
std::string withPoints(const std::string& pointsJson) {
  // The points are pasted in as raw JSON text, so a caller can pass several objects joined by
  // commas, a key given twice, or a bare 7. The closing brackets end, in order, the points and
  // their channel, the channels and their plant, the descriptions and "Plants", then the root.
  return R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Name": "P", "Channels": [)"
         R"({"Name": "C", "Points": [)" +
         pointsJson + "]}]}]}}";
}

// Pointer indexes count from 0 while the plant in a warning counts from 1, so Descriptions/0 goes
// with plant 1. It names the first point that withPoints writes; a second point in the same text
// sits at Points/1.
constexpr const char* kPoint0 = "/Plants/Descriptions/0/Channels/0/Points/0";

// The expected warnings are listed in the order the lint returns them, because the comparison is
// of joined text. An empty list means the configuration must give no warning at all.
struct Case {
  const char* what;
  std::string text;
  std::vector<ConfigurationWarning> expected;
};

// Turning both lists into text lets one string comparison cover the plant, pointer, message,
// number and order of the warnings, and a mismatch prints readable lines. An empty list becomes
// the empty string.
std::string describe(const std::vector<ConfigurationWarning>& warnings) {
  std::string text;
  for (const ConfigurationWarning& w : warnings) {
    // Plant 0 marks a warning that belongs to no single plant, such as one on "Number of plants".
    // The root has an empty pointer, so its line begins "0 : ".
    text += std::to_string(w.plant) + " " + w.pointer + ": " + w.message + "\n";
  }
  return text;
}

// A flaw can have consequences, and then both warnings are expected. With Min 1 and Max "14" the
// string reads as 0, so the lint also says that Min 1 is above Max 0. With Min given as 1 and then
// 3 beside Max 2, the later 3 counts and is above 2.
TEST(ConfigurationLintTest, WarnsOfWhatTheModuleAcceptsSilently) {
  // A std::string is needed here because the rows append "/Min" and the like with +, which two C
  // strings do not allow.
  const std::string p0 = kPoint0;
  const Case cases[] = {
      {"a clean file",
       withPoints(R"({"Name": "T", "Type": "Temperature", "Min": 1, "Max": 2})"),
       {}},
      {"Min above Max, real",
       withPoints(R"({"Name": "T", "Type": "Temperature", "Min": 10.5, "Max": 5})"),
       {{1, p0 + "/Min", "Min 10.5 is above Max 5; the module draws from 5 to 10.5"}}},
      {"Min above Max, integer, after truncation",
       withPoints(R"({"Name": "L", "Type": "Level", "Min": 9.9, "Max": 3},)"
                  R"({"Name": "M", "Type": "Level", "Min": 5.7, "Max": 5.2})"),
       {{1, p0 + "/Min", "Min 9.9 is above Max 3; the module draws from 3 to 9"}}},
      {"an integer type past 32 bits",
       withPoints(R"({"Name": "V", "Type": "Volume", "Min": -3000000000, "Max": 4e9})"),
       {{1, p0 + "/Min",
         "Min -3000000000 of the integer type \"Volume\" passes the 32-bit range; the module "
         "clamps it to -2147483648"},
        {1, p0 + "/Max",
         "Max 4000000000 of the integer type \"Volume\" passes the 32-bit range; the module "
         "clamps it to 2147483647"}}},
      {"a real type past 32 bits is no integer",
       withPoints(R"({"Name": "T", "Type": "Pressure", "Min": -3000000000, "Max": 4e9})"),
       {}},
      {"a key in the wrong case",
       withPoints(R"({"Name": "T", "Type": "pH", "min": 1, "Max": 2})"),
       {{1, p0 + "/min",
         "the key \"min\" is not \"Min\" (keys compare exactly); the module ignores it"}}},
      {"a key with other spacing",
       R"({"Plants": {"Number Of  Plants": 1, "Number of plants": 1, "Descriptions": [)"
       R"({"Name": "P", "Channels": [{"Name": "C", "Points": [{"Name": "T", "Type": "pH", "Min": 0,)"
       R"( "Max": 1}]}]}]}})",
       {{0, "/Plants/Number Of  Plants",
         "the key \"Number Of  Plants\" is not \"Number of plants\" (keys compare exactly); the "
         "module ignores it"}}},
      {"a number given as a string",
       withPoints(R"({"Name": "T", "Type": "pH", "Min": 1, "Max": "14"})"),
       {{1, p0 + "/Max",
         "\"Max\" is the string \"14\", which the module reads as 0; write it as a "
         "number"},
        {1, p0 + "/Min", "Min 1 is above Max 0; the module draws from 0 to 1"}}},
      {"a duplicate key",
       withPoints(R"({"Name": "T", "Type": "pH", "Min": 1, "Max": 2, "Min": 3})"),
       {{1, p0 + "/Min",
         "the key \"Min\" is given again in this object; the module keeps this later value"},
        {1, p0 + "/Min", "Min 3 is above Max 2; the module draws from 2 to 3"}}},
      {"a type outside the eleven",
       withPoints(R"({"Name": "W", "Type": "Weight", "Min": 0, "Max": 1})"),
       {{1, p0 + "/Type",
         "the type \"Weight\" is not one of the eleven types; it is emulated as a real (8-byte "
         "double)"}}},
      {"a NUL, a control byte and bytes that are no UTF-8 in names",
       R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Name": "P\u0007", "Channels": [)"
       R"({"Name": "C\u0000D", "Points": [{"Name": "T)"
       "\xFF"
       R"(", "Type": "pH", "Min": 0, "Max": 1}]}]}]}})",
       {{1, "/Plants/Descriptions/0/Name", "the name \"P\\x07\" holds control bytes"},
        {1, "/Plants/Descriptions/0/Channels/0/Name",
         "the name \"C\\x00D\" holds a NUL byte; packets carry the name only up to it"},
        {1, p0 + "/Name", "the name \"T\\xFF\" is not valid UTF-8"}}},
      {"repeated point names, as packets carry them",
       withPoints(R"({"Name": "T", "Type": "pH", "Min": 0, "Max": 1},)"
                  R"({"Name": "U", "Type": "pH", "Min": 0, "Max": 1},)"
                  R"({"Name": "T\u0000b", "Type": "pH", "Min": 0, "Max": 1})"),
       {{1, "/Plants/Descriptions/0/Channels/0/Points/2/Name",
         "the name \"T\\x00b\" holds a NUL byte; packets carry the name only up to it"},
        {1, "/Plants/Descriptions/0/Channels/0/Points/2/Name",
         "the point name \"T\" is repeated in this channel; a logger cannot tell the two apart "
         "by name"}}},
      {"more descriptions than plants",
       R"({"Plants": {"Descriptions": [{}, {}], "Number of plants": 1}})",
       {{0, "/Plants/Descriptions",
         "\"Descriptions\" has 2 entries but \"Number of plants\" is 1; the module refuses the "
         "plants beyond that number"}}},
      {"fewer descriptions than plants",
       R"({"Plants": {"Number of plants": 3.9, "Descriptions": [{}]}})",
       {{0, "/Plants/Number of plants",
         "\"Number of plants\" is 3.9, not a whole number; the module reads it as 3"},
        {0, "/Plants/Descriptions",
         "\"Descriptions\" has 1 entry but \"Number of plants\" is 3.9, which the module reads as "
         "3; "
         "the module refuses the "
         "plants that have no description"}}},
      {"the second plant is plant 2",
       R"({"Plants": {"Number of plants": 2, "Descriptions": [{"Name": "A"}, {"Name": "B", )"
       R"("Channels": [{"Name": "C", "Points": [{"Name": "T", "Type": "PH", "Min": 0, "Max": 1}]}]}]}})",
       {{2, "/Plants/Descriptions/1/Channels/0/Points/0/Type",
         "the type \"PH\" is not one of the eleven types; it is emulated as a real (8-byte "
         "double)"}}},
      {"places the module does not read",
       R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Name": "P", "Channels": [)"
       R"({"Name": "C", "Points": [{"Name": "T", "Type": "pH", "Min": 0, "Max": 1,)"
       R"( "Notes": {"min": "1", "min": 2}}],)"
       R"( "Spare": [{"Name": "\u0000", "Type": "Weight", "Min": 3, "Max": 1}]}]}]},)"
       R"( "plants": {"Number of plants": "3"}})",
       {{0, "/plants",
         "the key \"plants\" is not \"Plants\" (keys compare exactly); the module ignores it"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The expectation is non-fatal, so a failing case is reported under its trace and the
    // remaining cases still run.
    EXPECT_EQ(describe(lintConfiguration(c.text)), describe(c.expected));
  }
}

// Every read the module makes leniently, where the JSON Schema would refuse the file.
TEST(ConfigurationLintTest, WarnsOfEveryLenientRead) {
  const std::string p0 = kPoint0;
  // The channel's pointer serves for its own name and for its second point, which p0 cannot reach.
  const std::string c0 = "/Plants/Descriptions/0/Channels/0";
  // The count is passed as text so that its spelling survives: 1.0 and 1.5 reach the lint as
  // written. The document has exactly one description, so a count read as 0 or 11 also brings the
  // warning about the mismatch, while 1.5 is read as 1 and matches.
  const auto withPlants = [](const std::string& number) {
    return R"({"Plants": {"Number of plants": )" + number +
           R"(, "Descriptions": [{"Name": "P", "Channels": [{"Name": "C", "Points": [)"
           R"({"Name": "T", "Type": "pH", "Min": 0, "Max": 1}]}]}]}})";
  };
  // One misread value must not set off a second complaint about the same thing. A Type of true is
  // reported as no string but not again as an unknown type, and "min" stands in for the missing
  // "Min", so only the missing "Max" is added. Bounds that are both unreadable become 0 and 0,
  // which is no reversed range. "plant" differs from "Plants" by a letter, not just by case or
  // spacing, so it counts as a missing key.
  const Case cases[] = {
      {"names that are no strings",
       R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Name": 5, "Channels": [)"
       R"({"Name": null, "Points": [{"Name": ["T"], "Type": "pH", "Min": 0, "Max": 1}]}]}]}})",
       {{1, "/Plants/Descriptions/0/Name",
         "\"Name\" is the number 5, which the module reads as the empty text; write it as a "
         "string"},
        {1, c0 + "/Name",
         "\"Name\" is null, which the module reads as the empty text; write it as a string"},
        {1, p0 + "/Name",
         "\"Name\" is an array, which the module reads as the empty text; write it as a "
         "string"}}},
      {"a type that is no string, said once",
       withPoints(R"({"Name": "T", "Type": true, "Min": 0, "Max": 1})"),
       {{1, p0 + "/Type",
         "\"Type\" is true, which the module reads as the empty text; write it as a string"}}},
      {"bounds that are no numbers",
       withPoints(R"({"Name": "T", "Type": "pH", "Min": {"v": -1}, "Max": [1]},)"
                  R"({"Name": "U", "Type": "pH", "Min": false, "Max": null})"),
       {{1, p0 + "/Min", "\"Min\" is an object, which the module reads as 0; write it as a number"},
        {1, p0 + "/Max", "\"Max\" is an array, which the module reads as 0; write it as a number"},
        {1, c0 + "/Points/1/Min",
         "\"Min\" is false, which the module reads as 0; write it as a number"},
        {1, c0 + "/Points/1/Max",
         "\"Max\" is null, which the module reads as 0; write it as a number"}}},
      {"missing bounds; a near miss of one stands for it",
       withPoints(
           R"({"Name": "T", "Type": "pH", "Max": 2}, {"Name": "U", "Type": "pH", "min": 1})"),
       {{1, p0 + "/Min", "the point has no \"Min\"; the module reads it as 0"},
        {1, c0 + "/Points/1/min",
         "the key \"min\" is not \"Min\" (keys compare exactly); the module ignores it"},
        {1, c0 + "/Points/1/Max", "the point has no \"Max\"; the module reads it as 0"}}},
      {"a point that is no object",
       withPoints("7"),
       {{1, p0,
         "the point is the number 7, not an object; the module reads it as a point without "
         "name or type, drawn from 0 to 0"}}},
      {"a fraction of plants",
       withPlants("1.5"),
       {{0, "/Plants/Number of plants",
         "\"Number of plants\" is 1.5, not a whole number; the module reads it as 1"}}},
      {"no plants",
       withPlants("0"),
       {{0, "/Plants/Number of plants",
         "\"Number of plants\" is 0, outside 1 to 10; the module refuses every plant number"},
        {0, "/Plants/Descriptions",
         "\"Descriptions\" has 1 entry but \"Number of plants\" is 0; the module refuses the "
         "plants beyond that number"}}},
      {"more plants than a plant number reaches",
       withPlants("11"),
       {{0, "/Plants/Number of plants",
         "\"Number of plants\" is 11, outside 1 to 10; plant numbers above 10 cannot be asked "
         "for"},
        {0, "/Plants/Descriptions",
         "\"Descriptions\" has 1 entry but \"Number of plants\" is 11; the module refuses the "
         "plants that have no description"}}},
      {"plants counted in a whole real", withPlants("1.0"), {}},
      {"no number of plants",
       R"({"Plants": {"Descriptions": []}})",
       {{0, "/Plants/Number of plants",
         "\"Plants\" has no \"Number of plants\"; the module reads it as 0 and refuses every "
         "plant number"}}},
      {"no plants object",
       R"({"plant": {}})",
       {{0, "/Plants",
         "the top level has no \"Plants\"; the module finds no \"Number of plants\" and refuses "
         "every plant number"}}},
      {"plants that are no object",
       R"({"Plants": [1]})",
       {{0, "/Plants",
         "\"Plants\" is an array, not an object; the module finds no \"Number of plants\" in it "
         "and refuses every plant number"}}},
      {"descriptions that are no array",
       R"({"Plants": {"Number of plants": 1, "Descriptions": {}}})",
       {{0, "/Plants/Descriptions",
         "\"Descriptions\" is an object, not an array; the module finds no description in it"}}},
      {"a top level that is no object",
       "[{\"Plants\": {}}]",
       {{0, "",
         "the top level is an array, not an object; the module finds no \"Plants\" in it and "
         "refuses every plant number"}}},
      {"a top level that is a string",
       "\"Plants\"",
       {{0, "",
         "the top level is the string \"Plants\", not an object; the module finds no \"Plants\" "
         "in it and refuses every plant number"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(lintConfiguration(c.text)), describe(c.expected));
  }
}

// The lint reads what the module reads and nothing beyond: as deep, up to the first NUL, and no
// text after the root value.
TEST(ConfigurationLintTest, RefusesWhatTheModuleRefusesAndSaysWhere) {
  // Builds depth arrays, one inside the other, with the innermost empty: nested(3) is "[[[]]]".
  // The parentheses matter, as braces would make a string from a list of characters.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const struct {
    const char* what;
    std::string text;
    std::size_t line;
    std::size_t column;
    const char* reason;
  } refused[] = {
      {"a value inside 201 arrays", nested(202), 1, 202,
       "a value inside more than 200 nested arrays or objects"},
      {"100,000 nested arrays", nested(100000), 1, 202,
       "a value inside more than 200 nested arrays or objects"},
      {"text after the root value", "{\"Plants\": {\"Number of plants\": 1}}\n\n x", 3, 2,
       "text after the root value"},
  };
  // With 202 brackets the innermost array lies inside 201 others, and the bracket that opens it is
  // at column 202. The text with 100,000 brackets must be refused at that same place, so the depth
  // of the input does not move the reported position.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    try {
      lintConfiguration(c.text);
      // Reached only when the lint accepts the text. It records the failure without leaving the
      // loop, so the check of readConfiguration below still runs.
      ADD_FAILURE() << "accepted";
    } catch (const ConfigurationSyntaxError& failure) {
      EXPECT_EQ(failure.getLine(), c.line);
      EXPECT_EQ(failure.getColumn(), c.column);
      EXPECT_EQ(failure.getReason(), c.reason);
    }
    // Holds the lint and the module's reader to the same limits: a text refused by one must be
    // refused by the other. Only the exception's type is checked here, not the position.
    EXPECT_THROW(readConfiguration(c.text), ConfigurationSyntaxError) << "as the module";
  }
  // The NUL is added as a single char because a C string appended with + would end at it. What
  // follows is broken JSON, so reading past the NUL would throw instead of giving an empty list.
  const std::string afterNul = std::string(withPoints(R"({"Name": "T", "Type": "pH", "Min": 0, )"
                                                      R"("Max": 1})")) +
                               '\0' + "[not JSON, and a \"Min\" above \"Max\"";
  EXPECT_EQ(describe(lintConfiguration(afterNul)), "");
  // The accepted side of the depth limit: with 201 brackets the innermost array lies inside
  // exactly 200 others. Parsing succeeds, and the only warning left is the one for a root that is
  // an array.
  EXPECT_EQ(describe(lintConfiguration(nested(201))),
            "0 : the top level is an array, not an object; the module finds no \"Plants\" in it "
            "and refuses every plant number\n");
}

TEST(ConfigurationLintTest, RefusesTextThatIsNotJson) {
  // The two messages tell a wrong character from text that runs out: a brace stands where a value
  // belongs, while the empty text ends before any value begins.
  EXPECT_EQ(thrownBy([] { lintConfiguration(R"({"Plants": })"); }), "not JSON: syntax error");
  EXPECT_EQ(thrownBy([] { lintConfiguration(""); }), "not JSON: incomplete JSON");
}

TEST(DrawnRangeTest, IsTheRangeTheModuleDrawsFrom) {
  // JSON has no literal for infinity or NaN, so the rows call drawnRange directly instead of going
  // through a configuration text.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The lower limit for reals is the negative of this value; numeric_limits<double>::min() is the
  // smallest positive normal number and would not do.
  constexpr double kLargest = std::numeric_limits<double>::max();
  struct Row {
    const char* type;
    double min;
    double max;
    double low;
    double high;
  };
  // Level 7.9 and -2.9 truncate toward zero to 7 and -2 and are then put in order, giving -2 to 7;
  // rounding down would give -3. Quantity is clamped to the 32-bit limits, while Temperature keeps
  // its fraction and is only swapped. Infinite pH bounds become the largest finite doubles.
  // "Weight" is an unknown type, treated as a real, and its NaN becomes 0.
  const Row rows[] = {
      {"Level", 2.9, 7.9, 2, 7},
      {"Level", 7.9, -2.9, -2, 7},
      {"Quantity", -1e12, 1e12, -2147483648.0, 2147483647.0},
      {"Temperature", 120.5, 60, 60, 120.5},
      {"pH", -kInf, kInf, -kLargest, kLargest},
      {"Weight", std::nan(""), 3, 0, 3},
  };
  for (const Row& row : rows) {
    // The minimum is part of the trace because two rows share the type "Level".
    SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.min));
    const PointRange range = drawnRange(row.type, row.min, row.max);
    // Exact comparison is right here, since a bound is only truncated, clamped, replaced or
    // swapped, with no arithmetic that rounds. A NaN left in the range would also fail, as NaN
    // equals nothing.
    EXPECT_EQ(range.low, row.low);
    EXPECT_EQ(range.high, row.high);
  }
}

}  // namespace
}  // namespace velquor
