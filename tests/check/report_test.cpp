// The checking module's report pieces on their own: the acknowledgement times' percentiles, the
// JSON strings, and the file written whole beside its target.
#include "check/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "check/obligations.h"
#include "host/escaping.h"
#include "host/record_writer.h"
#include "host/text.h"
#include "support/result_checks.h"
#include "support/temp_file.h"

namespace velquor {
namespace {

using testing::TempFolder;

using std::chrono::nanoseconds;

// The JSON string literal of the first point's name in a JSON Lines record, as written.
std::string recordedName(const std::string& record) {
  const std::string key = "\"points\":[{\"name\":";
  const std::size_t from = record.find(key);
  if (from == std::string::npos) return "";
  const std::size_t start = from + key.size();
  std::size_t end = start + 1;
  while (end < record.size() && record[end] != '"')
    end += record[end] == '\\' ? std::size_t{2} : std::size_t{1};
  return record.substr(start, end + 1 - start);
}

// The nearest-rank percentile of sorted values.
std::int64_t exactPercentile(const std::vector<std::int64_t>& sorted, double fraction) {
  // Adding 0.999999 before the truncation rounds up: 0.5 of one value gives 1.499999, so rank 1,
  // while 0.99 of 1000 values gives 990.999999, so rank 990 and index 989.
  std::size_t rank =
      static_cast<std::size_t>(fraction * static_cast<double>(sorted.size()) + 0.999999);
  // A fraction of 0 would give rank 0, and rank - 1 would wrap around. sorted must hold at least
  // one value.
  if (rank == 0) rank = 1;
  return sorted[rank - 1];
}

// The bound is one-sided: a percentile may come out above the exact value but not below it. For an
// exact 500'000 ns, anything from there to 507'812 ns passes.
TEST(AckTimesTest, PercentilesLieWithinASixtyFourthAboveTheExactOnes) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> values;  // sorted
  };
  std::vector<std::int64_t> micros;
  for (std::int64_t i = 1; i <= 1000; ++i) micros.push_back(i * 1000);
  // The 990 quick values put the 0.99 rank on the last 20'000, just before the ten of 3 s. A rank
  // one too high would return 3 s instead.
  std::vector<std::int64_t> tail(990, 20'000);
  for (int i = 0; i < 10; ++i) tail.push_back(3'000'000'000);
  // Below 64 the tolerance is less than one nanosecond (63 allows up to 63.98), so only the exact
  // integer passes. The last case has values close to the top of the 64-bit range.
  const Case cases[] = {
      {"one value", {12'345}},
      {"below 64 ns, exact", {0, 1, 5, 63}},
      {"1 to 1000 us", micros},
      {"a slow tail", tail},
      {"near the longest duration", {std::int64_t{1} << 61, (std::int64_t{1} << 62) + 12345}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AckTimes times;
    for (const std::int64_t value : c.values) times.add(nanoseconds(value));
    EXPECT_EQ(times.getCount(), c.values.size());
    EXPECT_EQ(times.getLongest().count(), c.values.back());
    for (const double fraction : {0.5, 0.99, 1.0}) {
      SCOPED_TRACE(fraction);
      const std::int64_t exact = exactPercentile(c.values, fraction);
      const std::int64_t got = times.percentile(fraction).count();
      EXPECT_GE(got, exact);
      // Compared as doubles, because scaling a value near 2^62 by 65/64 in 64-bit integers would
      // overflow in the multiplication.
      EXPECT_LE(static_cast<double>(got), static_cast<double>(exact) * (1.0 + 1.0 / 64.0));
    }
  }
  AckTimes none;
  EXPECT_EQ(none.percentile(0.5), nanoseconds(0));

  // Merging two halves gives what adding all gives.
  AckTimes first;
  AckTimes second;
  AckTimes all;
  // Even indices go to first and odd ones to second. The longest, 1'000'000 ns at index 999, is
  // therefore in second, and first can report it only if merge carries it over.
  for (std::size_t i = 0; i < micros.size(); ++i) {
    (i % 2 == 0 ? first : second).add(nanoseconds(micros[i]));
    all.add(nanoseconds(micros[i]));
  }
  first.merge(second);
  EXPECT_EQ(first.percentile(0.99), all.percentile(0.99));
  EXPECT_EQ(first.getLongest(), all.getLongest());
  EXPECT_EQ(first.getCount(), all.getCount());
}

TEST(ReportTest, StringsAreValidJsonWhateverTheyHold) {
  EXPECT_EQ(jsonString("the state read '\"' after packet 2"),
            R"("the state read '\"' after packet 2")");
  EXPECT_EQ(jsonString(std::string("a\\b\nc\td\x01\x1f\x7f", 10)), R"("a\\b\nc\td\u0001\u001f)"
                                                                   "\x7f\"");
  // Valid UTF-8 stays; a byte that is no part of it becomes U+FFFD.
  EXPECT_EQ(jsonString("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(jsonString("caf\xe9"), "\"caf\xef\xbf\xbd\"");
}

// A breach message that quotes a point's name, and plant-logger's JSON Lines record of a point of
// that name: the two write the name alike, byte for byte, valid UTF-8 or not.
TEST(ReportTest, WritesANameAsALoggersRecordDoes) {
  const std::string names[] = {
      "caf\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80", "caf\xe9", "\xed\xa0\x80",
      "ab\xe4\xb8",  std::string("T\t\x01\0", 4)};
  for (const std::string& name : names) {
    SCOPED_TRACE(hexBytes(name));
    PlantDescription plant("P");
    plant.addChannel("C");
    plant.addPoint(name, "Level", 0, 100);
    DecodedPacket packet;
    packet.length = 20;
    DecodedChannel channel;
    channel.name = "C";
    channel.points.push_back(DecodedPoint{0, name, "Level", std::int32_t{1}});
    packet.channels.push_back(channel);
    const RecordWriter writer(OutputFormat::jsonl, plant);
    const std::string record =
        writer.record(ReceivedPacket{1, 1, std::chrono::system_clock::time_point{}, {}}, packet);
    const std::string recorded = recordedName(record);
    ASSERT_FALSE(recorded.empty()) << record;

    Findings findings;
    findings.of(Obligation::stateUnknown) = {1, 1, name};
    const std::string report = reportJson(findings, true);
    const std::string key = "\"message\": ";
    const std::size_t at = report.find(key);
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_EQ(report.substr(at + key.size(), recorded.size()), recorded) << report;
    // And both read back as one string, which a strict reader takes.
    boost::json::error_code error;
    const boost::json::value parsed = boost::json::parse(report, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(parsed.at("broken").at(0).at("message").as_string(),
              boost::json::parse(recorded).as_string());
  }
}

TEST(ReportTest, ListsOnlyTheObligationsBrokenInTheirOrder) {
  Findings findings;
  findings.packets = 12;
  findings.of(Obligation::stateUnknown) = {2, 4, "the state read 'x'"};
  findings.of(Obligation::promiseMissing) = {1, 0, "null"};
  findings.acknowledgements.add(nanoseconds(1'500'000));
  EXPECT_EQ(reportJson(findings, true),
            "{\n"
            "  \"complete\": true,\n"
            "  \"packets\": 12,\n"
            "  \"broken\": [\n"
            "    {\"id\": \"promise-missing\", \"count\": 1, \"first_packet\": 0, \"message\": "
            "\"null\", \"manual\": \"docs/guide.md#promise-missing\"},\n"
            "    {\"id\": \"state-unknown\", \"count\": 2, \"first_packet\": 4, \"message\": "
            "\"the state read 'x'\", \"manual\": \"docs/guide.md#state-unknown\"}\n"
            "  ],\n"
            "  \"acknowledgement_ms\": {\"p50\": 1.500, \"p99\": 1.500, \"max\": 1.500}\n"
            "}\n");
  EXPECT_EQ(reportJson(Findings{}, false),
            "{\n  \"complete\": false,\n  \"packets\": 0,\n  \"broken\": [],\n  "
            "\"acknowledgement_ms\": {\"p50\": null, "
            "\"p99\": null, \"max\": null}\n}\n");
}

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t modeOf(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  // Drops the file type bits and keeps the permissions with set-user-ID, set-group-ID and sticky.
  return status.st_mode & 07777;
}

TEST(ReportTest, TheFileIsReplacedWholeAndLinksStayLinks) {
  const TempFolder folder;
  const std::string report = folder.path() + "/report.json";

  // New: the permissions a new file gets; then replaced, keeping the ones it was given.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(testing::succeeded(writeReportFile(report, "one\n")));
  EXPECT_EQ(contents(report), "one\n");
  EXPECT_EQ(modeOf(report), 0644u);
  ::chmod(report.c_str(), 0640);
  ASSERT_TRUE(testing::succeeded(writeReportFile(report, "two\n")));
  EXPECT_EQ(contents(report), "two\n");
  EXPECT_EQ(modeOf(report), 0640u);
  ::umask(mask);

  // Through a link, and a link to a file not there yet: the link stays, its target is written.
  ASSERT_EQ(::symlink("report.json", (folder.path() + "/latest").c_str()), 0);
  ASSERT_EQ(::symlink("later.json", (folder.path() + "/dangling").c_str()), 0);
  ASSERT_TRUE(testing::succeeded(writeReportFile(folder.path() + "/latest", "three\n")));
  ASSERT_TRUE(testing::succeeded(writeReportFile(folder.path() + "/dangling", "four\n")));
  EXPECT_EQ(contents(report), "three\n");
  EXPECT_EQ(contents(folder.path() + "/later.json"), "four\n");
  struct stat link {};
  ASSERT_EQ(::lstat((folder.path() + "/latest").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  // No temporary file is left behind.
  EXPECT_EQ(folder.names(),
            (std::vector<std::string>{"dangling", "later.json", "latest", "report.json"}));
}

TEST(ReportTest, WhatCannotBeWrittenSaysWhyAndLeavesNothing) {
  const TempFolder folder;
  EXPECT_EQ(testing::failureText(writeReportFile(folder.path(), "x")), "Is a directory");
  EXPECT_EQ(testing::failureText(writeReportFile(folder.path() + "/missing/report.json", "x")),
            "cannot create a temporary file in '" + folder.path() +
                "/missing': No such file or directory");
  // A folder's name is written so that the message stays one line.
  EXPECT_EQ(testing::failureText(writeReportFile(folder.path() + "/two\nlines/report.json", "x")),
            "cannot create a temporary file in '" + folder.path() +
                "/two\\x0Alines': No such file or directory");
  EXPECT_TRUE(folder.names().empty());

  // A FIFO is written directly, not replaced; without a reader it is refused, not waited for.
  const std::string fifo = folder.path() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(testing::failureText(writeReportFile(fifo, "nobody\n")), "No such device or address");
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(testing::succeeded(writeReportFile(fifo, "through\n")));
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 8);
  EXPECT_EQ(std::string(got), "through\n");
  ::close(reader);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"pipe"});
}

}  // namespace
}  // namespace velquor
