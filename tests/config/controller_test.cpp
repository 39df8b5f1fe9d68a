/*
 * Runs a Controller on prepared files and paths and compares four things with exact expectations:
 * what prepare() returns, what was printed, what the error stream holds and whether a plant exists
 * afterwards. Each test turns a row or a path into a call of prepareFrom(), which builds a new
 * controller and records an Outcome, and hands that to expectOutcome(). The expected texts are
 * assembled from the constants below, so a change of wording or spacing in the controller's output
 * has to be repeated here.
 */
#include "config/controller.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/capture_stdout.h"
#include "support/temp_file.h"

namespace velquor {
namespace {

using namespace std::string_literals;
using testing::CaptureStdout;
using testing::TempFile;

// Shares no name, type or limit with kPlantB, so the printed report alone tells which description
// was read.
const std::string kPlantA =
    R"({"Name": "Boiler house", "Channels": [{"Name": "C1", "Points": [
        {"Name": "p1", "Type": "Level", "Min": 1, "Max": 2}]}]})";
const std::string kPlantB =
    R"({"Name": "Mixing tank", "Channels": [{"Name": "C2", "Points": [
        {"Name": "p2", "Type": "pH", "Min": 6.5, "Max": 8}]}]})";
// The plant's own name is not part of the report; it shows up only in the failure line of a plant
// that does not parse. Two spaces separate the type from the limits.
const std::string kReportA = "\nPlant parsing results:\nChannel C1:\np1 Level  1 2\n\n";
const std::string kReportB = "\nPlant parsing results:\nChannel C2:\np2 pH  6.5 8\n\n";
// The order matters: index 0 must give kReportA and index 1 kReportB. Rows that pair this array
// with a count of 1 also show that a surplus description does no harm.
const std::string kTwoPlants = "[" + kPlantA + ", " + kPlantB + "]";

// Trace lines of a complete read, after "Opening file <name>".
const std::string kRead = "Opening file text got\nStarting to parse Json\n";
// Expected both for text that is not valid JSON and for valid JSON whose "Descriptions" is absent,
// not an array or empty.
const std::string kParseFailed =
    "Fatal error: parsing of configuration file VelquorPlants.txt failed\n";
// Expected when the count is absent, not a number, or lower than the requested plant number.
const std::string kIllegal = "Command line error: the plant number is illegal\n";

// Both arguments are pasted in as raw JSON, without quoting, so a row can supply a wrong type or
// an extreme number: "\"2\"" becomes a string value, while "2.9" stays a number.
std::string config(const std::string& numberOfPlants, const std::string& descriptions) {
  return R"({"Plants": {"Number of plants": )" + numberOfPlants + R"(, "Descriptions": )" +
         descriptions + "}}";
}

struct Outcome {
  bool prepared;
  std::string printed;  // standard output, from construction to the end of prepare()
  std::string errors;
  // Not the same as success: a plant whose own parsing fails is still held by the controller.
  bool hasPlant;
};

// plantIndex counts from zero, while the messages count from one: index 1 is reported as plant
// number 2.
Outcome prepareFrom(const std::string& fileName, std::int32_t plantIndex) {
  // Must be declared before the controller, or lines printed by its constructor would be missed.
  CaptureStdout out;
  Controller controller(fileName, plantIndex);
  const bool prepared = controller.prepare();
  // The results are stored in the Outcome before the controller and the capture are destroyed on
  // return.
  return {prepared, out.text(), controller.getErrorStream().str(),
          controller.getPlant() != nullptr};
}

void expectOutcome(const Outcome& actual, const std::string& fileName,
                   const std::string& printedAfterOpening, const std::string& errors,
                   bool hasPlant) {
  // Success has no parameter of its own: an empty errors text means prepare() must return true,
  // and any other text means it must return false.
  EXPECT_EQ(actual.prepared, errors.empty());
  // The opening line is expected even when the file cannot be opened, so callers pass only what
  // follows it.
  EXPECT_EQ(actual.printed, "Opening file " + fileName + "\n" + printedAfterOpening);
  EXPECT_EQ(actual.errors, errors);
  EXPECT_EQ(actual.hasPlant, hasPlant);
}

struct ContentCase {
  const char* label;
  std::string contents;
  std::int32_t plantIndex;
  std::string printedAfterOpening;
  std::string errors;
  bool hasPlant;
};

// Every file is a temporary one, named by a full path that is not VelquorPlants.txt: the failure
// lines name VelquorPlants.txt all the same.
TEST(ControllerTest, EachStepReportsItsFailureAndStopsThere) {
  // The count is checked before the descriptions. With 2.9, cut to 2, index 2 asks for plant 3 and
  // is illegal although three descriptions exist, while index 1 passes. With a count of 5 and one
  // description, index 1 passes the count check and then fails because 1 is fewer than 2. The last
  // four rows fail inside the plant itself, so they expect a plant as well as an error.
  const ContentCase kCases[] = {
      {"second plant", config("2", kTwoPlants), 1, kRead + kReportB + "Json OK\n", "", true},
      {"first plant", config("2", kTwoPlants), 0, kRead + kReportA + "Json OK\n", "", true},
      {"empty file", "", 0, kRead, kParseFailed, false},
      {"text after a NUL byte is ignored", config("1", kTwoPlants) + "\0 not JSON {"s, 0,
       kRead + kReportA + "Json OK\n", "", true},
      {"NUL byte before the text", "\0"s + config("1", kTwoPlants), 0, kRead, kParseFailed, false},
      {"CR LF line ends",
       "{\r\n\"Plants\": {\r\n\"Number of plants\": 1,\r\n\"Descriptions\": [\r\n" + kPlantA +
           "\r\n]\r\n}\r\n}\r\n",
       0, kRead + kReportA + "Json OK\n", "", true},
      {"byte-order mark", "\xef\xbb\xbf" + config("1", kTwoPlants), 0, kRead, kParseFailed, false},
      {"comment", config("1", kTwoPlants) + "\n// two plants\n", 0, kRead, kParseFailed, false},
      {"text after the root", config("1", kTwoPlants) + "}", 0, kRead, kParseFailed, false},
      {"no \"Plants\"", R"({"plants": {"Number of plants": 1, "Descriptions": [{}]}})", 0, kRead,
       kIllegal, false},
      {"no \"Number of plants\"", R"({"Plants": {"Descriptions": [{}]}})", 0, kRead, kIllegal,
       false},
      {"Number of plants 2, plant 3", config("2", kTwoPlants), 2, kRead, kIllegal, false},
      {"Number of plants 2.9, plant 3", config("2.9", "[{}, {}, {}]"), 2, kRead, kIllegal, false},
      {"Number of plants 2.9, plant 2", config("2.9", kTwoPlants), 1,
       kRead + kReportB + "Json OK\n", "", true},
      {"Number of plants a string", config("\"2\"", kTwoPlants), 0, kRead, kIllegal, false},
      {"Number of plants 0", config("0", kTwoPlants), 0, kRead, kIllegal, false},
      {"Number of plants -2147483648", config("-2147483648", kTwoPlants), 0, kRead, kIllegal,
       false},
      {"Number of plants clamped from -1e400", config("-1e400", kTwoPlants), 0, kRead, kIllegal,
       false},
      {"Number of plants clamped from 1e400", config("1e400", kTwoPlants), 1,
       kRead + kReportB + "Json OK\n", "", true},
      {"no \"Descriptions\"", R"({"Plants": {"Number of plants": 1}})", 0, kRead, kParseFailed,
       false},
      {"Descriptions an object", config("1", kPlantA), 0, kRead, kParseFailed, false},
      {"Descriptions a string", config("1", "\"Boiler house\""), 0, kRead, kParseFailed, false},
      {"Descriptions empty", config("1", "[]"), 0, kRead, kParseFailed, false},
      {"one description for plant 2", config("5", "[" + kPlantA + "]"), 1, kRead,
       "Fatal error: configuration file VelquorPlants.txt describes 1 plant, fewer than the "
       "plant number 2\n",
       false},
      {"two descriptions for plant 10", config("10", kTwoPlants), 9, kRead,
       "Fatal error: configuration file VelquorPlants.txt describes 2 plants, fewer than the "
       "plant number 10\n",
       false},
      {"plant without channels", config("1", R"([{"Name": "Boiler house", "Channels": []}])"), 0,
       kRead, "Fatal error: parsing of Boiler house failed\n", true},
      {"plant without a name", config("1", R"([{"Channels": [{"Name": "C"}]}])"), 0, kRead,
       "Fatal error: parsing of  failed\n", true},
      {"plant named by a number", config("1", R"([{"Name": 5}])"), 0, kRead,
       "Fatal error: parsing of  failed\n", true},
      {"description not an object", config("1", "[7]"), 0, kRead,
       "Fatal error: parsing of  failed\n", true},
  };
  for (const ContentCase& row : kCases) {
    SCOPED_TRACE(row.label);
    // Lives until the end of the iteration, so the file exists while the controller reads it.
    const TempFile file(row.contents);
    expectOutcome(prepareFrom(file.path(), row.plantIndex), file.path(), row.printedAfterOpening,
                  row.errors, row.hasPlant);
  }
}

struct PathCase {
  const char* label;
  const char* path;
  const char* errors;
};

// The empty printed text shows that each failure comes before the "text got" line.
TEST(ControllerTest, FilesThatCannotBeOpenedOrSizedReadNothing) {
  const PathCase kCases[] = {
      {"missing file", "/nonexistent-velquor-folder/plants.json",
       "Fatal error: unable to open configuration file VelquorPlants.txt\n"
       "This file must be in the same folder with the logger\n"},
      {"a folder", "/tmp",
       "Fatal error: unable to open configuration file VelquorPlants.txt\n"
       "This file must be in the same folder with the logger\n"},
      // A proc file can be opened but not sought to its end.
      {"no size", "/proc/self/status",
       "Fatal error: configuration file VelquorPlants.txt is corrupted\n"},
  };
  for (const PathCase& row : kCases) {
    SCOPED_TRACE(row.label);
    expectOutcome(prepareFrom(row.path, 0), row.path, "", row.errors, false);
  }
}

// A sysfs attribute reports a size of a page but reads only a few bytes.
TEST(ControllerTest, ShortReadIsCorrupted) {
  const std::string path = "/sys/devices/system/cpu/online";
  // Not every system offers this attribute, so its absence skips the test instead of failing it.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not available";
  // The bytes that did arrive are not parsed: a read shorter than the reported size is an error in
  // itself.
  expectOutcome(prepareFrom(path, 0), path, "",
                "Fatal error: configuration file VelquorPlants.txt is corrupted\n", false);
}

// Sparse files: nothing is read or allocated for them. 4 GiB + 10 bytes would be 10 bytes if the
// size were cut to 32 bits.
TEST(ControllerTest, RefusesFilesOf2GiBOrMore) {
  // The first size is the limit itself, 2^31 bytes, one more than a signed 32-bit integer can
  // hold.
  for (const off_t size : {off_t{2147483648}, off_t{4294967306}}) {
    SCOPED_TRACE(size);
    const TempFile file("");
    // Extends the empty file to the wanted size. This is an ASSERT because a file left empty would
    // be read and end in a parse failure, which would hide the real cause.
    ASSERT_EQ(::truncate(file.path().c_str(), size), 0);
    expectOutcome(
        prepareFrom(file.path(), 0), file.path(), "",
        "Fatal error: configuration file VelquorPlants.txt is too large (2 GiB or more)\n", false);
  }
}

}  // namespace
}  // namespace velquor
