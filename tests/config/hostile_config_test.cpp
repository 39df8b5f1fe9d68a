// Hostile configuration files through the whole preparation: the Controller, and for a few of
// them the preparation entry point. Each file is refused with its exact failure text, or
// prepared exactly as the lenient reads define, within a bounded processor time and a bounded
// growth of the resident size. Every preparation runs on a thread with a small stack, so a parse or
// a walk that recursed once per level of a deeply nested text would crash the test instead of
// passing.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "VelquorPlantEmulator.h"
#include "boundary/library_state.h"
#include "config/controller.h"
#include "support/capture_stdout.h"
#include "support/temp_file.h"

namespace velquor {
namespace {

using namespace std::string_literals;
using testing::CaptureStdout;
using testing::TempFile;

// A recursion of one frame per level through 100000 levels needs at least 1.6 MB (a frame holds
// a return address and keeps 16-byte alignment), more than this stack; a bounded one fits.
constexpr std::size_t kStackBytes = std::size_t{1} << 20;
constexpr std::time_t kJoinSeconds = 180;
// A huge name at two sizes: 4 MiB in every configuration, which shows a name cut short or copied
// once per character as well, and 50 MiB, a stress input that only the default configuration runs
// (its cases carry the label huge, tests/config/CMakeLists.txt).
constexpr std::size_t kFourMegabytes = 4u << 20;
constexpr std::size_t kFiftyMegabytes = 50u << 20;
// The thread sanitizer keeps shadow memory for what the program touches, several times its size,
// and slows the copies of huge texts several times.
#if defined(__SANITIZE_THREAD__)
constexpr long kShadowFactor = 5;
constexpr double kSlowdown = 3.0;
#else
constexpr long kShadowFactor = 1;
constexpr double kSlowdown = 1.0;
#endif
// Far above what any case takes: the largest take about a second in the default build. It bounds
// the preparing thread's processor time, which a busy machine does not stretch as it stretches
// the wall clock's time (by the waits for a processor).
constexpr double kSecondsBound = 20.0 * kSlowdown;
// The files of the tables are at most a few megabytes.
constexpr long kSmallFileGrowthBoundKiB = 64L * 1024 * kShadowFactor;
// A few copies of a huge name (the text, the tree, the plant or the error stream, the captured
// output or the message), never one per character or per level; and 32 MiB of what the
// allocator keeps whatever the size (the address sanitizer's holds freed blocks back for a
// while, so every passing copy of a 4 MiB name counts).
constexpr long hugeNameGrowthBoundKiB(std::size_t nameBytes) {
  return (10 * static_cast<long>(nameBytes >> 10) + 32L * 1024) * kShadowFactor;
}

double threadProcessorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void* runBody(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return nullptr;
}

// Runs body on a thread with a stack of kStackBytes and waits for it. The body refers to the
// caller's frame, so a body that does not end in time aborts the process.
void runOnSmallStack(std::function<void()> body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0 ||
      pthread_attr_setstacksize(&attributes, kStackBytes) != 0) {
    throw std::runtime_error("cannot set a thread's stack size");
  }
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, &runBody, &body);
  pthread_attr_destroy(&attributes);
  if (created != 0) throw std::runtime_error("cannot start a thread");
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += kJoinSeconds;
  if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0) {
    std::fputs("HostileConfigTest: a preparation did not end; aborting\n", stderr);
    std::abort();
  }
}

struct Measured {
  bool prepared = false;
  std::string printed;         // standard output, from construction to the end of the preparation
  std::string errors;          // the error stream, or the entry point's exception text
  double seconds = 0.0;        // processor time of the preparing thread
  long residentGrowthKiB = 0;  // growth of the peak resident size during the preparation
};

template <typename Preparation>
Measured measure(Preparation preparation) {
  Measured result;
  runOnSmallStack([&] {
    const long before = peakResidentKiB();
    const double start = threadProcessorSeconds();
    try {
      preparation(result);
    } catch (const std::exception& failure) {
      // Only the entry point throws on purpose, and it is caught in its preparation.
      result.prepared = false;
      result.errors = "unexpected exception: "s + failure.what();
    }
    result.seconds = threadProcessorSeconds() - start;
    result.residentGrowthKiB = peakResidentKiB() - before;
  });
  return result;
}

Measured prepareWithController(const std::string& path, std::int32_t plantIndex) {
  return measure([&](Measured& result) {
    const CaptureStdout out;
    Controller controller(path, plantIndex);
    result.prepared = controller.prepare();
    result.printed = out.text();
    result.errors = controller.getErrorStream().str();
  });
}

Measured prepareWithEntryPoint(const std::string& path, std::int32_t plantNumber) {
  return measure([&](Measured& result) {
    const CaptureStdout out;
    try {
      SetVelquorPlantEmulator(path, plantNumber);
      result.prepared = true;
    } catch (const std::exception& failure) {
      result.errors = failure.what();
    }
    result.printed = out.text();
  });
}

// Equal texts; a difference in a long text is shown by its position, not by the whole text.
::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  constexpr std::size_t kShown = 2000;
  if (actual.size() <= kShown && expected.size() <= kShown) {
    return ::testing::AssertionFailure()
           << "\n  actual: \"" << actual << "\"\nexpected: \"" << expected << "\"";
  }
  const auto mismatch =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(mismatch.first - actual.begin());
  const std::size_t from = at < 40 ? 0 : at - 40;
  return ::testing::AssertionFailure()
         << actual.size() << " bytes against " << expected.size()
         << " expected; first difference at " << at << ":\n  actual: \"" << actual.substr(from, 80)
         << "\"\nexpected: \"" << expected.substr(from, 80) << "\"";
}

const std::string kRead = "Opening file text got\nStarting to parse Json\n";
const std::string kParseFailed =
    "Fatal error: parsing of configuration file VelquorPlants.txt failed\n";
const std::string kIllegal = "Command line error: the plant number is illegal\n";

const std::string kPlantA =
    R"({"Name": "Boiler house", "Channels": [{"Name": "C1", "Points": [
        {"Name": "p1", "Type": "Level", "Min": 1, "Max": 2}]}]})";
const std::string kReportA = "\nPlant parsing results:\nChannel C1:\np1 Level  1 2\n\n";
const std::string kPreparedA = kRead + kReportA + "Json OK\n";

// A whole file: "Plants" with its two keys, then extra members of the root (each led by a comma).
std::string config(const std::string& numberOfPlants, const std::string& descriptions,
                   const std::string& extraMembers = "") {
  return R"({"Plants": {"Number of plants": )" + numberOfPlants + R"(, "Descriptions": )" +
         descriptions + "}" + extraMembers + "}";
}

// A file of one plant whose one channel holds the given points.
std::string onePlant(const std::string& channelName, const std::string& points) {
  return config("1", R"([{"Name": "P", "Channels": [{"Name": ")" + channelName +
                         R"(", "Points": [)" + points + "]}]}]");
}

std::string repeated(const std::string& piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// depth containers around inner: open is "[" or "{\"a\":", close the matching bracket.
std::string nested(const std::string& open, const std::string& close, std::size_t depth,
                   const std::string& inner) {
  return repeated(open, depth) + inner + repeated(close, depth);
}

struct HostileCase {
  const char* label;
  std::string contents;
  std::string printedAfterOpening;  // standard output after "Opening file <name>"
  std::string errors;
};

// Prepares plant 1 from each row's file and checks the exact outcome and its bounds.
void expectOutcomes(const HostileCase* begin, const HostileCase* end) {
  for (const HostileCase* row = begin; row != end; ++row) {
    SCOPED_TRACE(row->label);
    const TempFile file(row->contents);
    const Measured result = prepareWithController(file.path(), 0);
    EXPECT_EQ(result.prepared, row->errors.empty());
    EXPECT_TRUE(sameText(result.errors, row->errors));
    EXPECT_TRUE(
        sameText(result.printed, "Opening file " + file.path() + "\n" + row->printedAfterOpening));
    EXPECT_LT(result.seconds, kSecondsBound);
    EXPECT_LT(result.residentGrowthKiB, kSmallFileGrowthBoundKiB);
  }
}

template <std::size_t N>
void expectOutcomes(const HostileCase (&cases)[N]) {
  expectOutcomes(cases, cases + N);
}

TEST(HostileConfigTest, DeepNestingIsRefusedWithoutDeepRecursion) {
  constexpr std::size_t kDeep = 100000;
  const std::string kArr = "[";
  const std::string kObj = R"({"a":)";
  // The root object is level 1, "Extra" holds level 2, so its depth - 1 inner arrays end at
  // level depth + 1.
  const auto underExtra = [](const std::string& value) {
    return config("1", "[" + kPlantA + "]", R"(, "Extra": )" + value);
  };
  // Empty arrays at level 201: inside 200 containers, which holds nothing deeper.
  const std::string emptyFanOut = std::string("[]") + repeated(",[]", 99999);
  const HostileCase kCases[] = {
      {"100000 unclosed arrays", repeated(kArr, kDeep), kRead, kParseFailed},
      {"100000 balanced arrays", nested(kArr, "]", kDeep, ""), kRead, kParseFailed},
      {"100000 unclosed objects", repeated(kObj, kDeep), kRead, kParseFailed},
      {"100000 balanced objects around a number", nested(kObj, "}", kDeep, "1"), kRead,
       kParseFailed},
      {"100000 levels of arrays and objects in turn", nested(R"([{"a":)", "}]", kDeep / 2, "[]"),
       kRead, kParseFailed},
      {"100000 levels under an ignored key of a valid file",
       underExtra(nested(kArr, "]", kDeep, "")), kRead, kParseFailed},
      {"a number inside 200 containers", underExtra(nested(kArr, "]", 199, "1")), kPreparedA, ""},
      {"a number inside 201 containers", underExtra(nested(kArr, "]", 200, "1")), kRead,
       kParseFailed},
      {"100000 empty arrays at level 201", underExtra(nested(kArr, "]", 199, emptyFanOut)),
       kPreparedA, ""},
      {"one array at level 201 among 100000 holds a number",
       underExtra(nested(kArr, "]", 199, emptyFanOut + ",[1]")), kRead, kParseFailed},
      {"an empty array at level 202", underExtra(nested(kArr, "]", 200, "[]")), kRead,
       kParseFailed},
  };
  expectOutcomes(kCases);
}

TEST(HostileConfigTest, HugeNumbersReadAsInfinityOrAreClamped) {
  const std::string kMillionDigits = "1" + std::string(1000000, '0');
  const HostileCase kCases[] = {
      {"1e400 as Min, Max and Number of plants",
       config("1e400", R"([{"Name": "P", "Channels": [{"Name": "C", "Points": [
           {"Name": "t", "Type": "Temperature", "Min": -1e400, "Max": 1e400},
           {"Name": "l", "Type": "Level", "Min": 1e400, "Max": 1e400},
           {"Name": "z", "Type": "pH", "Min": 1e-400, "Max": -1e-400}]}]}])"),
       kRead + "\nPlant parsing results:\nChannel C:\nt Temperature  -inf inf\n"
               "l Level  inf inf\nz pH  0 -0\n\nJson OK\n",
       ""},
      {"a million digits as Max and as Number of plants",
       config(kMillionDigits, R"([{"Name": "P", "Channels": [{"Name": "C", "Points": [
           {"Name": "t", "Type": "Temperature", "Min": 0.)" +
                                  std::string(1000000, '5') + R"(, "Max": )" + kMillionDigits +
                                  "}]}]}]"),
       kRead + "\nPlant parsing results:\nChannel C:\nt Temperature  0.555556 inf\n\nJson OK\n",
       ""},
      {"the largest exponent read", onePlant("C", R"({"Name": "t", "Max": 1e2147483647})"),
       kRead + "\nPlant parsing results:\nChannel C:\nt   0 inf\n\nJson OK\n", ""},
      // A decimal exponent beyond the 32-bit range is refused by the parser.
      {"an exponent beyond 32 bits", onePlant("C", R"({"Name": "t", "Max": 1e2147483648})"), kRead,
       kParseFailed},
      {"Number of plants -1e400", config("-1e400", "[" + kPlantA + "]"), kRead, kIllegal},
  };
  expectOutcomes(kCases);
}

TEST(HostileConfigTest, ThousandsOfDuplicateKeysKeepTheLastValue) {
  constexpr std::size_t kCopies = 10000;
  const std::string kPlantB =
      R"({"Name": "B", "Channels": [{"Name": "C2", "Points": [{"Name": "p2", "Type": "pH"}]}]})";
  const std::string kPreparedB =
      kRead + "\nPlant parsing results:\nChannel C2:\np2 pH  0 0\n\nJson OK\n";
  const std::string plants = R"({"Number of plants": 1, "Descriptions": [)" + kPlantA + "]}";
  const HostileCase kCases[] = {
      {"Number of plants 0 many times, then 1",
       R"({"Plants": {"Descriptions": [)" + kPlantA + "], " +
           repeated(R"("Number of plants": 0, )", kCopies) + R"("Number of plants": 1}})",
       kPreparedA, ""},
      {"Number of plants 1 many times, then 0",
       R"({"Plants": {"Descriptions": [)" + kPlantA + "], " +
           repeated(R"("Number of plants": 1, )", kCopies) + R"("Number of plants": 0}})",
       kRead, kIllegal},
      {"Descriptions many times, the last one valid",
       R"({"Plants": {"Number of plants": 1, )" +
           repeated(R"("Descriptions": [)" + kPlantB + "], ", kCopies) + R"("Descriptions": [)" +
           kPlantA + "]}}",
       kPreparedA, ""},
      {"Plants many times, the last one valid",
       "{" + repeated(R"("Plants": {"Number of plants": 0}, )", kCopies) + R"("Plants": )" +
           plants + "}",
       kPreparedA, ""},
      {"Channels many times",
       config("1", R"([{"Name": "P", )" +
                       repeated(R"("Channels": [{"Name": "C2", "Points": [{}]}], )", kCopies) +
                       R"("Channels": [{"Name": "C1", "Points": [{"Name": "p1", "Type": "Level",
                           "Min": 1, "Max": 2}]}]}])"),
       kPreparedA, ""},
      {"Min many times in one point",
       onePlant("C2", R"({"Name": "p2", "Type": "pH", )" + repeated(R"("Min": 99, )", kCopies) +
                          R"("Min": 0})"),
       kPreparedB, ""},
  };
  expectOutcomes(kCases);
}

TEST(HostileConfigTest, RawNulEndsTheTextEscapedNulStaysInStrings) {
  const std::string kMebibyteOfNul(1u << 20, '\0');
  const HostileCase kCases[] = {
      {"a NUL inside the first key", "{\"Pla\0nts\": 1}"s, kRead, kParseFailed},
      {"a mebibyte of NUL bytes", kMebibyteOfNul, kRead, kParseFailed},
      {"a valid file, then a mebibyte of NUL bytes and garbage",
       config("1", "[" + kPlantA + "]") + kMebibyteOfNul + "]]]\xff{", kPreparedA, ""},
      {"an escaped NUL ending the key Plants",
       R"({"Plants\u0000": {"Number of plants": 1, "Descriptions": [)" + kPlantA + "]}}", kRead,
       kIllegal},
      {"an escaped NUL ending the key Number of plants",
       R"({"Plants": {"Number of plants\u0000": 1, "Descriptions": [)" + kPlantA + "]}}", kRead,
       kIllegal},
      {"escaped NULs in names and a type",
       onePlant(R"(C1\u0000hidden)",
                R"({"Name": "p\u00001", "Type": "Level\u0000", "Min": 1, "Max": 2})"),
       kRead + "\nPlant parsing results:\nChannel C1:\np\0"s + "1 Level\0  1 2\n\nJson OK\n"s, ""},
  };
  expectOutcomes(kCases);
}

TEST(HostileConfigTest, InvalidUtf8IsKeptByteForByte) {
  // Bytes that are no UTF-8: a lone continuation byte and 0xFF, an overlong slash, a cut
  // three-byte sequence, an encoded surrogate and a five-byte form.
  const std::string kBytes = "\x80\xff\xc0\xaf\xe2\x82\xed\xa0\x80\xf8\x88\x80\x80\x80";
  const HostileCase kCases[] = {
      {"invalid UTF-8 in names and a type",
       onePlant(kBytes, R"({"Name": ")" + kBytes + R"(", "Type": ")" + kBytes + R"(", "Max": 1})"),
       kRead + "\nPlant parsing results:\nChannel " + kBytes + ":\n" + kBytes + " " + kBytes +
           "  0 1\n\nJson OK\n",
       ""},
      {"invalid UTF-8 in the key Plants",
       "{\"Pl\xff"
       R"(ants": {"Number of plants": 1, "Descriptions": [)" +
           kPlantA + "]}}",
       kRead, kIllegal},
      {"a byte 0xFF between two tokens", "{\xff" + config("1", "[" + kPlantA + "]").substr(1),
       kRead, kParseFailed},
      {"an escaped surrogate pair", onePlant(R"(\ud83d\ude00)", R"({"Name": "p"})"),
       kRead + "\nPlant parsing results:\nChannel \xf0\x9f\x98\x80:\np   0 0\n\nJson OK\n", ""},
      // The parser refuses escapes that name half a surrogate pair.
      {"an escaped lone leading surrogate", onePlant(R"(\ud800)", R"({"Name": "p"})"), kRead,
       kParseFailed},
      {"an escaped lone trailing surrogate", onePlant(R"(\udc00)", R"({"Name": "p"})"), kRead,
       kParseFailed},
      {"an unknown escape", onePlant(R"(\x41)", R"({"Name": "p"})"), kRead, kParseFailed},
  };
  expectOutcomes(kCases);
}

TEST(HostileConfigTest, EveryProperPrefixOfAValidFileIsRefused) {
  // Ends with its closing brace, so no proper prefix is a complete text.
  const std::string kValid =
      R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Name": "Boiler house",
      "Channels": [{"Name": "C1", "Points": [{"Name": "p1", "Type": "Level", "Min": 1,
      "Max": 2e0}, {"Name": "p2", "Type": "pH", "Min": -0.5, "Max": true}]}]}]}})";
  const std::string kReport =
      "\nPlant parsing results:\nChannel C1:\np1 Level  1 2\np2 pH  -0.5 0\n\n";
  for (std::size_t length = 0; length <= kValid.size(); ++length) {
    SCOPED_TRACE(length);
    const TempFile file(kValid.substr(0, length));
    const Measured result = prepareWithController(file.path(), 0);
    const bool whole = length == kValid.size();
    EXPECT_EQ(result.prepared, whole);
    EXPECT_EQ(result.errors, whole ? "" : kParseFailed);
    EXPECT_EQ(result.printed,
              "Opening file " + file.path() + "\n" + kRead + (whole ? kReport + "Json OK\n" : ""));
  }
}

// The failed controller stays with the module until the release; each test here releases it.
class HostileEntryTest : public ::testing::Test {
 protected:
  void TearDown() override { releaseAtProcessDetach(); }
};

void expectNameReachesTheFailureLineWhole(std::size_t nameBytes) {
  const std::string name(nameBytes, 'N');
  const TempFile file(config("1", R"([{"Name": ")" + name + R"(", "Channels": []}])"));
  const Measured result = prepareWithEntryPoint(file.path(), 1);
  EXPECT_FALSE(result.prepared);
  EXPECT_TRUE(sameText(result.errors, "Fatal error: parsing of " + name + " failed\n"));
  EXPECT_EQ(result.printed, "SetVelquorPlantEmulator started\nController created\nOpening file " +
                                file.path() + "\n" + kRead);
  EXPECT_LT(result.seconds, kSecondsBound);
  EXPECT_LT(result.residentGrowthKiB, hugeNameGrowthBoundKiB(nameBytes));
}

TEST_F(HostileEntryTest, FourMegabyteNameReachesTheFailureLineWhole) {
  expectNameReachesTheFailureLineWhole(kFourMegabytes);
}

TEST_F(HostileEntryTest, FiftyMegabyteNameReachesTheFailureLineWhole) {
  expectNameReachesTheFailureLineWhole(kFiftyMegabytes);
}

void expectChannelNameIsReportedWhole(std::size_t nameBytes) {
  const std::string name(nameBytes, 'n');
  const TempFile file(onePlant(name, R"({"Name": "p", "Type": "pH", "Max": 1})"));
  const Measured result = prepareWithController(file.path(), 0);
  EXPECT_TRUE(result.prepared) << result.errors;
  EXPECT_TRUE(sameText(result.printed, "Opening file " + file.path() + "\n" + kRead +
                                           "\nPlant parsing results:\nChannel " + name +
                                           ":\np pH  0 1\n\nJson OK\n"));
  EXPECT_LT(result.seconds, kSecondsBound);
  EXPECT_LT(result.residentGrowthKiB, hugeNameGrowthBoundKiB(nameBytes));
}

TEST(HostileConfigTest, FourMegabyteChannelNameIsReportedWhole) {
  expectChannelNameIsReportedWhole(kFourMegabytes);
}

TEST(HostileConfigTest, FiftyMegabyteChannelNameIsReportedWhole) {
  expectChannelNameIsReportedWhole(kFiftyMegabytes);
}

TEST_F(HostileEntryTest, FileOf2GiBIsRefusedUnread) {
  const TempFile file("");
  ASSERT_EQ(::truncate(file.path().c_str(), off_t{2147483648}), 0);
  const Measured result = prepareWithEntryPoint(file.path(), 1);
  EXPECT_FALSE(result.prepared);
  EXPECT_EQ(result.errors,
            "Fatal error: configuration file VelquorPlants.txt is too large (2 GiB or more)\n");
  EXPECT_EQ(result.printed, "SetVelquorPlantEmulator started\nController created\nOpening file " +
                                file.path() + "\n");
  EXPECT_LT(result.seconds, kSecondsBound);
  EXPECT_LT(result.residentGrowthKiB, 64 * 1024);  // nothing of the file's size is allocated

  // The refusal leaves nothing to run.
  ControlData control;
  std::vector<unsigned char> buffer;
  control.buffer = &buffer;
  try {
    RunVelquorPlantEmulator(&control);
    ADD_FAILURE() << "the start entry point accepted a refused preparation";
  } catch (const std::exception& refusal) {
    EXPECT_STREQ(refusal.what(), "Emulator not prepared");
  }
}

}  // namespace
}  // namespace velquor
