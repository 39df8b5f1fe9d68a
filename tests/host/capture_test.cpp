// Capture files: the writer's exact bytes, the reader's round trip, a recording cut at every
// byte, and the refusals with their exact texts.
#include "velquor/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "support/waiting.h"

namespace velquor {
namespace {

using Bytes = std::vector<unsigned char>;
using testing::TempFile;
using testing::thrownBy;

// Reads the file as raw bytes: the stream is opened in binary mode and the stream buffer iterators
// skip no whitespace, so the 0x0D 0x0A of the signature arrive unchanged. A file that cannot be
// opened gives an empty vector rather than an error, which shows up only as a mismatch in the
// caller's comparison.
Bytes fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Source of the 60 description bytes in kBoilerCapture. A change to a name, a count or a limit
// here must be made in that table too, along with its size field, kBoilerHeaderSize and the byte
// offsets written into the expected messages below.
PlantDescription boilerPlant() {
  PlantDescription plant("P");
  plant.addChannel("Boiler");
  plant.addPoint("T1", "Temperature", 0.0, 21.5);
  return plant;
}

// The capture of boilerPlant(), plant 3, with one record: 5 bytes received
// 0x0102030405060708 ns after 1970-01-01 UTC.
// clang-format off
const Bytes kBoilerCapture = {
    0x56, 0x51, 0x43, 0x41, 0x50, 0x54, 0x0D, 0x0A,  // "VQCAPT\r\n"
    0x01, 0x00, 0x00, 0x00,                          // version 1
    0x03, 0x00, 0x00, 0x00,                          // plant 3
    0x3C, 0x00, 0x00, 0x00,                          // description: 60 bytes
    0x01, 0x00, 0x00, 0x00, 'P',                     // plant name
    0x01, 0x00, 0x00, 0x00,                          // 1 channel
    0x06, 0x00, 0x00, 0x00, 'B', 'o', 'i', 'l', 'e', 'r',
    0x01, 0x00, 0x00, 0x00,                          // 1 point
    0x02, 0x00, 0x00, 0x00, 'T', '1',
    0x0B, 0x00, 0x00, 0x00, 'T', 'e', 'm', 'p', 'e', 'r', 'a', 't', 'u', 'r', 'e',
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // min 0.0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x35, 0x40,  // max 21.5
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // receive time
    0x05, 0x00, 0x00, 0x00,                          // 5 bytes
    0xAA, 0xBB, 0x00, 0xCC, 0xDD,
};
// clang-format on
constexpr std::size_t kBoilerHeaderSize = 80;

// Gives each test its own temporary file, since GoogleTest builds a new fixture object per test.
// The two aliases below let the writer and reader suites share it under separate names. The suites
// declared with TEST need their own names because GoogleTest does not let one suite mix TEST and
// TEST_F.
class CaptureFile : public ::testing::Test {
 protected:
  TempFile file{""};
};

using CaptureWriterTest = CaptureFile;
using CaptureReaderTest = CaptureFile;

TEST_F(CaptureWriterTest, WritesTheHeaderAndEachRecordByteForByte) {
  {
    CaptureWriter writer(file.path(), 3, boilerPlant());
    // Checked while the writer is still open and has no packet yet, so the constructor itself must
    // have pushed the first 80 bytes out to the file. A header held in a buffer until the first
    // write or the close would fail here.
    EXPECT_EQ(fileBytes(file.path()),
              Bytes(kBoilerCapture.begin(), kBoilerCapture.begin() + kBoilerHeaderSize))
        << "the header is on disk before the first packet";
    const Bytes packet = {0xAA, 0xBB, 0x00, 0xCC, 0xDD};
    writer.write(0x0102030405060708, packet.data(), packet.size());
    writer.close();
  }
  // 80 header bytes and one record of 17: 8 for the time, 4 for the size, 5 for the packet, 97 in
  // all. The comparison also shows that close() and the destructor after it add no trailer.
  EXPECT_EQ(fileBytes(file.path()), kBoilerCapture);
}

// On a descriptor of the caller's (a temporary to be renamed): the same bytes, failures named by
// the name given, and the descriptor left open for the caller to close.
TEST_F(CaptureWriterTest, OnTheCallersDescriptorWritesTheSameAndLeavesItOpen) {
  // No O_CREAT: the fixture's file must already exist, and the writer gets only a descriptor, so
  // the name it uses in messages has to come from its second argument.
  const int fd = ::open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    CaptureWriter writer(fd, "named.vqc", 3, boilerPlant());
    const Bytes packet = {0xAA, 0xBB, 0x00, 0xCC, 0xDD};
    writer.write(0x0102030405060708, packet.data(), packet.size());
    writer.close();
    // The descriptor is still open at this point, so the refusal has to come from the writer's own
    // closed state and not from a failing system call. The byte comparison further down confirms
    // that the refused packet left nothing in the file.
    EXPECT_EQ(thrownBy([&] { writer.write(1, packet.data(), packet.size()); }),
              "named.vqc: the capture is closed");
  }
  // fcntl gives -1 for a closed descriptor. The check follows the end of the writer's scope, so it
  // covers both close() and the destructor.
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(::close(fd), 0);
  EXPECT_EQ(fileBytes(file.path()), kBoilerCapture);

  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // The header is written by the constructor, so the constructor throws and no writer object ever
  // exists. The close after it must still succeed, which shows that the failed construction did
  // not close the caller's descriptor either.
  EXPECT_EQ(thrownBy([&] { CaptureWriter writer(full, "named.vqc", 3, boilerPlant()); }),
            "named.vqc: cannot write at byte 0: No space left on device");
  EXPECT_EQ(::close(full), 0);
}

TEST_F(CaptureReaderTest, ReadsBackWhatWasWritten) {
  // The explicit length of 9 keeps the NUL and what follows it; built from the bare literal, the
  // view would end after "two". Names are stored with a size in front, so a NUL inside one must
  // survive the round trip.
  PlantDescription plant(std::string_view("two\0words", 9));
  plant.addChannel("A");
  plant.addPoint("x", "Level", -3.0, 7.0);
  // The minimum is greater than the maximum here. Writer and reader must carry limits as they are,
  // without ordering or rejecting them.
  plant.addPoint("y", "Unknown kind", 1e300, -2.5);
  plant.addChannel("");
  plant.addPoint(std::string_view("n\0ul", 4), "pH", 0.0, 14.0);
  // Edge values for a record: a time before 1970, a packet of no bytes, and one of 70000 bytes,
  // more than a 16-bit size could hold. The sequence numbers 1, 2, 3 are what the reader is
  // expected to assign.
  const std::vector<CapturedPacket> packets = {
      {1, -5, {1, 2, 3}}, {2, 0, {}}, {3, 1734000000123456789, Bytes(70000, 0x5A)}};
  {
    CaptureWriter writer(file.path(), 10, plant);
    for (const CapturedPacket& packet : packets) {
      // The sequence is not handed to the writer and has no field in the record, so the reader
      // must derive it by counting records from 1.
      writer.write(packet.receivedAt, packet.bytes.data(), packet.bytes.size());
    }
  }

  // The writer went out of scope without a call to close(), so this read also checks that
  // destruction alone leaves a complete file.
  CaptureReader reader(file.path());
  EXPECT_EQ(reader.getPlantNumber(), 10);
  const PlantDescription& read = reader.getDescription();
  EXPECT_EQ(read.getName(), plant.getName());
  ASSERT_EQ(read.getChannelCount(), 2u);
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_EQ(read.getChannel(c).getName(), plant.getChannel(c).getName());
    ASSERT_EQ(read.getChannel(c).getPointCount(), plant.getChannel(c).getPointCount());
    for (std::size_t p = 0; p < plant.getChannel(c).getPointCount(); ++p) {
      const PointView expected = plant.getChannel(c).getPoint(p);
      const PointView got = read.getChannel(c).getPoint(p);
      EXPECT_EQ(got.getName(), expected.getName());
      EXPECT_EQ(got.getType(), expected.getType());
      EXPECT_EQ(got.getMin(), expected.getMin());
      EXPECT_EQ(got.getMax(), expected.getMax());
    }
  }
  CapturedPacket packet;
  for (const CapturedPacket& expected : packets) {
    ASSERT_TRUE(reader.next(packet));
    EXPECT_EQ(packet.sequence, expected.sequence);
    EXPECT_EQ(packet.receivedAt, expected.receivedAt);
    EXPECT_EQ(packet.bytes, expected.bytes);
  }
  EXPECT_FALSE(reader.next(packet));
  EXPECT_FALSE(reader.next(packet)) << "the end stays the end";
}

// A description of more types than a plant usually has, in an order that comes back to each.
TEST_F(CaptureReaderTest, ReadsBackEveryPointsTypeOfManyTypes) {
  PlantDescription plant("Types");
  plant.addChannel("C");
  // 7 and 25 share no factor, so points 0 to 24 meet all 25 types once, in the order 0, 7, 14, 21,
  // 3 and so on, and later points repeat them. Neighbouring points never have the same type, so a
  // reader that mixed up its types would be noticed.
  for (int p = 0; p < 60; ++p) {
    plant.addPoint("p" + std::to_string(p), "type " + std::to_string((p * 7) % 25), 0, 1);
  }
  // The temporary writer is closed and destroyed within this statement, before the reader opens
  // the same file.
  CaptureWriter(file.path(), 1, plant).close();
  const CaptureReader reader(file.path());
  const ChannelView read = reader.getDescription().getChannel(0);
  ASSERT_EQ(read.getPointCount(), 60u);
  for (const PointView point : read.getPoints()) {
    EXPECT_EQ(point.getType(), "type " + std::to_string((point.getIndex() * 7) % 25));
  }
}

TEST_F(CaptureReaderTest, KeepsNanosecondsOfTheReceiveTime) {
  // The last three digits, 789, are below a microsecond, so a conversion that passed through a
  // coarser unit would lose them.
  const auto time = fromCaptureTime(1734000000123456789);
  EXPECT_EQ(toCaptureTime(time), 1734000000123456789);
  EXPECT_EQ(toCaptureTime(std::chrono::system_clock::time_point{}), 0);
}

// Every prefix of a capture with two records: a cut inside the header refuses the file, a cut
// inside a record gives the records before it and then says where the file ends.
TEST(CaptureCutTest, EveryCutKeepsTheWholeRecordsBeforeIt) {
  // The second record takes 14 bytes: 8 of time, 4 of size, 2 of packet. The records therefore
  // begin at 80 and 97, and the whole capture is 111 bytes long.
  Bytes capture = kBoilerCapture;
  const Bytes second = {0x10, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x77, 0x88};
  capture.insert(capture.end(), second.begin(), second.end());
  const std::size_t firstEnd = kBoilerCapture.size();

  // The bound is inclusive, so the last pass reads the uncut capture and must find both records.
  for (std::size_t cut = 0; cut <= capture.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    if (cut < kBoilerHeaderSize) {
      try {
        CaptureReader reader("c", capture.data(), cut);
        ADD_FAILURE() << "a cut header was accepted";
      } catch (const CaptureError& failure) {
        // With no bytes at all there is nothing to recognise, so the file is not a capture. From 1
        // to 79 bytes, what is present matches a capture's beginning, so the reader must report a
        // cut, and at exactly the length it was given.
        const auto expected =
            cut == 0 ? CaptureError::Reason::notCapture : CaptureError::Reason::cutOff;
        EXPECT_EQ(failure.getReason(), expected) << failure.what();
        if (cut != 0) {
          EXPECT_EQ(failure.getOffset(), cut);
        }
      }
      continue;
    }
    CaptureReader reader("c", capture.data(), cut);
    CapturedPacket packet;
    std::size_t whole = 0;
    try {
      while (reader.next(packet)) ++whole;
      // Reached only when next() returned false. That is right at 80, 97 and 111, where the data
      // ends on a record boundary; at any other length the loop must have thrown instead.
      EXPECT_TRUE(cut == kBoilerHeaderSize || cut == firstEnd || cut == capture.size())
          << "a cut record read as the end of the file";
    } catch (const CaptureError& failure) {
      EXPECT_EQ(failure.getReason(), CaptureError::Reason::cutOff);
      EXPECT_EQ(failure.getOffset(), cut);
      // A second call must repeat the same message. If it returned false instead, a caller that
      // carried on after the error would take the cut for a normal end.
      EXPECT_EQ(thrownBy([&] { reader.next(packet); }), failure.what()) << "the cut stays";
    }
    // For example, a cut at 90 gives no whole record, cuts at 97 and 100 give one, and 111 gives
    // two.
    EXPECT_EQ(whole, cut < firstEnd ? 0u : cut < capture.size() ? 1u : 2u);
  }
}

TEST(CaptureCutTest, SaysWhereAndWhyItStopped) {
  struct Case {
    std::size_t cut;
    const char* message;
  };
  // One cut for each part of the format. At 30, the 20 bytes before the description leave 10 of
  // its 60. At 87, 7 of the record's 12 header bytes are there. At 94, those 12 are complete and 2
  // of the 5 packet bytes follow.
  const Case cases[] = {
      {5, "rec.vqc: cut off at byte 5 inside the 20-byte capture header"},
      {30,
       "rec.vqc: cut off at byte 30 inside the plant description (10 of its 60 bytes "
       "present)"},
      {kBoilerHeaderSize + 7,
       "rec.vqc: cut off at byte 87 inside packet record 1 (starting at byte 80): 7 of its 12 "
       "header bytes present"},
      {kBoilerHeaderSize + 14,
       "rec.vqc: cut off at byte 94 inside packet record 1 (starting at byte 80): 2 of its 5 "
       "packet bytes present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    // The reader is built inside the callable because the first two cuts throw from its
    // constructor and the last two only from next().
    EXPECT_EQ(thrownBy([&] {
                CaptureReader reader("rec.vqc", kBoilerCapture.data(), c.cut);
                CapturedPacket packet;
                while (reader.next(packet)) {
                }
              }),
              c.message);
  }
}

// One changed byte each, and what the reader says of it.
TEST(CaptureRefusalTest, RefusesWhatNoWriterWrites) {
  struct Case {
    const char* what;
    std::size_t at;
    unsigned char value;
    CaptureError::Reason reason;
    const char* message;
  };
  // Offsets index kBoilerCapture. A size of 0x3B ends the description at byte 79, leaving 7 bytes
  // for the max that starts at 72; 0x3D leaves byte 80 over. Nine channels need at least 72 bytes,
  // 8 each for a name size and a point count, and 51 remain. Byte 91 is the top byte of the
  // little-endian packet size, so 0x80 turns 5 into 0x80000005, or 2147483653.
  const Case cases[] = {
      {"signature", 0, 'v', CaptureError::Reason::notCapture,
       "x: not a capture file: it does not begin with the capture signature"},
      {"line end of the signature", 7, '\r', CaptureError::Reason::notCapture,
       "x: not a capture file: it does not begin with the capture signature"},
      {"version", 8, 2, CaptureError::Reason::unknownVersion,
       "x: capture format version 2 is not supported; this build reads version 1"},
      {"version 0", 8, 0, CaptureError::Reason::unknownVersion,
       "x: capture format version 0 is not supported; this build reads version 1"},
      {"description size one short", 16, 0x3B, CaptureError::Reason::damaged,
       "x: the plant description is damaged at byte 72: a point's max needs 8 bytes, 7 remain in "
       "the plant description"},
      {"description size one long", 16, 0x3D, CaptureError::Reason::damaged,
       "x: the plant description is damaged at byte 80: it goes on after its last point"},
      {"name size past the end", 20, 0xFF, CaptureError::Reason::damaged,
       "x: the plant description is damaged at byte 20: the plant's name needs 255 bytes, 56 "
       "remain in the plant description"},
      {"channel count", 25, 0x09, CaptureError::Reason::damaged,
       "x: the plant description is damaged at byte 25: the channel count of 9 cannot fit in "
       "the plant description's remaining 51 bytes"},
      {"packet size above 2^31 - 1", 91, 0x80, CaptureError::Reason::damaged,
       "x: packet record 1 at byte 80 is damaged: a packet size of 2147483653 bytes exceeds the "
       "largest packet (2147483647 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes capture = kBoilerCapture;
    capture[c.at] = c.value;
    try {
      CaptureReader reader("x", capture.data(), capture.size());
      CapturedPacket packet;
      // Needed for the packet size case: its header is intact, so the constructor accepts it and
      // only next() meets the damage.
      while (reader.next(packet)) {
      }
      ADD_FAILURE() << "accepted";
    } catch (const CaptureError& failure) {
      EXPECT_EQ(failure.getReason(), c.reason);
      EXPECT_STREQ(failure.what(), c.message);
    }
  }
}

TEST(CaptureRefusalTest, NamesTheFileAndTheSystemsReason) {
  EXPECT_EQ(thrownBy([] { CaptureReader reader("/nonexistent/rec.vqc"); }),
            "/nonexistent/rec.vqc: cannot open: No such file or directory");
  // A null pointer with size 0 must get the same kind of refusal as an empty file.
  EXPECT_EQ(thrownBy([] { CaptureReader reader("x", nullptr, 0); }),
            "x: not a capture file: it is empty");
  EXPECT_EQ(thrownBy([] { CaptureWriter writer("/nonexistent/rec.vqc", 1, boilerPlant()); }),
            "/nonexistent/rec.vqc: cannot create: No such file or directory");
}

// A FIFO without a writer would block the open for good, and a device may never end.
TEST(CaptureRefusalTest, ARegularFileOnlyReaderRefusesAnythingElseBeforeOpeningIt) {
  const TempFile fifo("");
  // mkfifo fails if the path exists, so the temporary file has to make way for the FIFO under the
  // same name.
  std::remove(fifo.path().c_str());
  ASSERT_EQ(::mkfifo(fifo.path().c_str(), 0600), 0);
  const TempFile empty("");
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {fifo.path(), fifo.path() + ": is not a regular file (a FIFO)"},
      {"/", "/: is not a regular file (a folder)"},
      {"/dev/null", "/dev/null: is not a regular file (a character device)"},
      {"/nonexistent/rec.vqc", "/nonexistent/rec.vqc: cannot open: No such file or directory"},
      {empty.path(), empty.path() + ": not a capture file: it is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      CaptureReader reader(c.path, CaptureReader::RegularFileOnly{});
      ADD_FAILURE() << "accepted";
    } catch (const CaptureError& failure) {
      EXPECT_EQ(failure.what(), c.message);
      // The empty file is the only one that passes the check of its kind and gets opened, so it
      // alone is refused for its content.
      EXPECT_EQ(failure.getReason(), c.path == empty.path() ? CaptureError::Reason::notCapture
                                                            : CaptureError::Reason::cannotOpen);
    }
  }
}

TEST_F(CaptureReaderTest, RewindReadsEveryRecordAgainAndForgetsACut) {
  Bytes capture = kBoilerCapture;
  const Bytes second = {0x10, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x77, 0x88};
  capture.insert(capture.end(), second.begin(), second.end());
  {
    std::ofstream out(file.path(), std::ios::binary);
    // The last byte is left out: the file holds 110 bytes and ends 1 byte into the second record's
    // packet. The enclosing scope closes the stream, so the bytes are in the file before the
    // reader opens it.
    out.write(reinterpret_cast<const char*>(capture.data()),
              static_cast<std::streamsize>(capture.size() - 1));
  }
  CaptureReader fromFile(file.path(), CaptureReader::RegularFileOnly{});
  CaptureReader fromMemory("x", capture.data(), capture.size() - 1);
  const std::string cut =
      ": cut off at byte 110 inside packet record 2 (starting at byte 97): 1 "
      "of its 2 packet bytes present";
  for (const auto& [reader, name] :
       {std::pair<CaptureReader*, std::string>{&fromFile, file.path()}, {&fromMemory, "x"}}) {
    SCOPED_TRACE(name);
    // The second pass is the real check: it succeeds only if rewind() clears the remembered cut,
    // returns to byte 80 and starts the sequence at 1 again.
    for (int pass = 0; pass < 2; ++pass) {
      CapturedPacket packet;
      ASSERT_TRUE(reader->next(packet));
      EXPECT_EQ(packet.sequence, 1u);
      EXPECT_EQ(packet.bytes, (Bytes{0xAA, 0xBB, 0x00, 0xCC, 0xDD}));
      // The pointer is copied into the lambda under a new name because C++17 does not allow a
      // structured binding to be captured directly.
      EXPECT_EQ(thrownBy([&packet, source = reader] { source->next(packet); }), name + cut);
      reader->rewind();
    }
  }
}

TEST(CaptureRefusalTest, RewindOfAPipeSaysWhyItCannotGoBack) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The 97 bytes fit in the pipe's buffer, so this write returns although nothing is reading yet.
  ASSERT_EQ(::write(ends[1], kBoilerCapture.data(), kBoilerCapture.size()),
            static_cast<ssize_t>(kBoilerCapture.size()));
  ::close(ends[1]);
  // On Linux this path opens the pipe by name, which exercises the constructor that takes a path
  // with a source that cannot seek.
  const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
  {
    CaptureReader reader(path);
    CapturedPacket packet;
    ASSERT_TRUE(reader.next(packet));
    // Reading forward worked; only the seek back fails, with ESPIPE. The message must name the
    // byte it wanted to return to, the end of the 80-byte header.
    EXPECT_EQ(thrownBy([&] { reader.rewind(); }),
              path + ": cannot go back to the first record at byte 80: Illegal seek");
  }
  ::close(ends[0]);
}

// Over a pipe the reader takes no byte of the next record, so poll(2) still sees it coming; the
// descriptor stays the caller's, and a cut names the stream as the caller calls it.
TEST(CaptureStreamTest, APipeIsReadARecordAtATimeUnderTheCallersName) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const Bytes next = {0x10, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x77};  // cut after 1 of 2 bytes
  Bytes bytes = kBoilerCapture;
  bytes.insert(bytes.end(), next.begin(), next.end());
  ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  {
    CaptureReader reader("standard input", ends[0]);
    EXPECT_EQ(reader.getPlantNumber(), 3);
    CapturedPacket packet;
    ASSERT_TRUE(reader.next(packet));
    EXPECT_EQ(packet.bytes, (Bytes{0xAA, 0xBB, 0x00, 0xCC, 0xDD}));
    int held = 0;
    ASSERT_EQ(::ioctl(ends[0], FIONREAD, &held), 0);
    // FIONREAD gives the bytes still in the pipe. All 13 of the partial second record must be
    // there, so the reader took exactly the first 97 and did not read ahead into a buffer.
    EXPECT_EQ(held, static_cast<int>(next.size()));
    ::close(ends[1]);
    // The write end was closed just before this call. While it was open, the reader would have
    // blocked waiting for the missing byte instead of seeing the end of the data.
    EXPECT_EQ(thrownBy([&] { reader.next(packet); }),
              "standard input: cut off at byte 110 inside packet record 2 (starting at byte 97): "
              "1 of its 2 packet bytes present");
  }
  EXPECT_NE(::fcntl(ends[0], F_GETFD), -1);
  ::close(ends[0]);
}

// A file handed over part-way (a script that read something first) goes back to its own first
// record.
TEST_F(CaptureReaderTest, ADescriptorRewindsToWhereItsCaptureBegins) {
  {
    std::ofstream out(file.path(), std::ios::binary);
    // Three bytes that do not belong to the capture, standing for what an earlier reader of the
    // descriptor has consumed.
    out << "abc";
    out.write(reinterpret_cast<const char*>(kBoilerCapture.data()),
              static_cast<std::streamsize>(kBoilerCapture.size()));
  }
  const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The capture begins at file offset 3, so its first record is at 83. A rewind() that went to 80
  // as counted from the start of the file would read the wrong bytes as a receive time in the
  // second pass.
  ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
  {
    CaptureReader reader("standard input", fd);
    for (int pass = 0; pass < 2; ++pass) {
      CapturedPacket packet;
      ASSERT_TRUE(reader.next(packet)) << "pass " << pass;
      EXPECT_EQ(packet.receivedAt, 0x0102030405060708);
      EXPECT_FALSE(reader.next(packet));
      reader.rewind();
    }
  }
  ::close(fd);
}

// /dev/full takes the open and refuses every write, as a full disk does.
TEST(CaptureWriterFailureTest, NamesTheFileWhenTheHeaderCannotBeWritten) {
  // Unlike the earlier case on the caller's descriptor, here the writer opens the device itself,
  // and the message carries the path.
  EXPECT_EQ(thrownBy([] { CaptureWriter writer("/dev/full", 1, boilerPlant()); }),
            "/dev/full: cannot write at byte 0: No space left on device");
}

// A file size limit lets the header through and cuts the first record after 10 of its 17
// bytes; the capture then ends in that cut record and nothing is appended after it.
TEST_F(CaptureWriterTest, AFailedWriteStopsAllLaterOnes) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with EFBIG and the writer can report it.
  const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Only the soft limit is lowered, so the process may raise it back without privileges. The limit
  // of 90 holds for every file the process writes, which is why it is restored as soon as the
  // writer is gone.
  limited.rlim_cur = kBoilerHeaderSize + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

  // The messages are collected here and compared after the limit is restored, so a test report
  // that goes to a file is not itself held to 90 bytes.
  std::string first;
  std::string second;
  {
    CaptureWriter writer(file.path(), 3, boilerPlant());
    const Bytes packet = {0xAA, 0xBB, 0x00, 0xCC, 0xDD};
    first = thrownBy([&] { writer.write(1, packet.data(), packet.size()); });
    // The text must differ from the first failure: the writer remembers that it failed and refuses
    // without trying. A record added after the partial one would be read as the rest of it.
    second = thrownBy([&] { writer.write(2, packet.data(), packet.size()); });
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);

  // Byte 90 is where the data stopped, 80 + 10, not byte 80 where the record begins.
  EXPECT_EQ(first, file.path() + ": cannot write at byte 90: File too large");
  EXPECT_EQ(second, file.path() + ": an earlier write failed; nothing more is appended");
  EXPECT_EQ(fileBytes(file.path()).size(), kBoilerHeaderSize + 10);
  // Reads back what the failed write left: the 10 bytes are 8 of time and 2 of the size field, so
  // the reader must report a cut in the record's header.
  CaptureReader reader(file.path());
  CapturedPacket packet;
  EXPECT_EQ(thrownBy([&] { reader.next(packet); }),
            file.path() +
                ": cut off at byte 90 inside packet record 1 (starting at byte 80): "
                "10 of its 12 header bytes present");
}

}  // namespace
}  // namespace velquor
