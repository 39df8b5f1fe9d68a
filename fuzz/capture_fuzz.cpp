// Fuzz target: bytes as a capture file, through the CaptureReader, the replay module's timing
// and plant-logger's statistics, whose arithmetic on the receive times the sanitizers watch.
//
// Properties, any breach of which aborts:
//  - the reader reads nothing outside the bytes it is given (the sanitizers watch each read),
//    and a bogus size never costs more memory than the bytes really hold;
//  - every refusal is a CaptureError whose text is one line without a line end, and a cut is
//    reported at the end of the bytes;
//  - whatever the reader accepted, the header and every whole record, written again by a
//    CaptureWriter, gives back exactly the input's bytes up to where reading stopped: all of them
//    at a clean end, a proper prefix after a cut or damage;
//  - the replay module's source, asked on a clock that jumps by each wait it asks for, gives
//    every record with bytes exactly once, in order, each after at most one positive wait, and
//    then none; whatever the times, however far apart or set back;
//  - the statistics of those receive times summarise in one line with no negative interval.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/checked_time.h"
#include "replay/recording.h"
#include "replay/replayed_packets.h"
#include "statistics/statistics.h"
#include "velquor/capture.h"

namespace {

[[noreturn]] void breach(const char* property) {
  std::fprintf(stderr, "capture_fuzz: property broken: %s\n", property);
  std::abort();
}

void require(bool holds, const char* property) {
  if (!holds) breach(property);
}

void checkMessage(const velquor::CaptureError& failure) {
  const std::string text = failure.what();
  require(!text.empty(), "a refusal has a reason");
  require(text.find('\n') == std::string::npos, "a refusal is one line");
}

// An anonymous in-memory file the writer can open by name, made once.
const std::string& scratchPath() {
  static const std::string path = [] {
    const int fd = ::memfd_create("capture_fuzz", 0);
    if (fd < 0) breach("an in-memory file for the writer");
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

std::vector<unsigned char> scratchBytes() {
  std::vector<unsigned char> bytes;
  std::FILE* const file = std::fopen(scratchPath().c_str(), "rb");
  if (file == nullptr) breach("the in-memory file reads back");
  unsigned char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  return bytes;
}

// Replays the bytes through the replay module's source on a clock of its own, which moves only
// by the waits the source asks for.
void checkReplay(const std::uint8_t* data, std::size_t size, std::int32_t plantNumber,
                 const std::vector<velquor::CapturedPacket>& records) {
  velquor::Result<velquor::Recording> prepared = velquor::prepareRecording(
      "fuzz", std::make_unique<velquor::CaptureReader>("fuzz", data, size), plantNumber);
  require(prepared.ok(), "a capture the reader opens is prepared for replay");
  auto recording = std::make_shared<velquor::Recording>(std::move(prepared.getValue()));

  std::vector<const velquor::CapturedPacket*> expected;
  for (const velquor::CapturedPacket& record : records) {
    if (!record.bytes.empty()) expected.push_back(&record);
  }
  require(recording->packetCount == expected.size(), "the preparation counts every packet");

  velquor::ReplayedPackets source(recording);
  velquor::RunningTime now{0};
  for (const velquor::CapturedPacket* record : expected) {
    velquor::NextPacket next = source(now);
    if (next.isNotYet()) {
      require(next.getWait() > velquor::RunningTime::zero(), "a wait is positive");
      now = velquor::saturatingSum(now, next.getWait());
      next = source(now);
    }
    require(!next.isNotYet() && !next.isNone(), "a packet comes once its wait has run");
    const velquor::PacketBytes packet = next.getPacket();
    require(packet.size() == record->bytes.size() &&
                std::memcmp(packet.data(), record->bytes.data(), packet.size()) == 0,
            "the replay gives each packet's bytes as recorded, in order");
  }
  require(source(now).isNone(), "after the last packet the replay has none");
}

void checkStatistics(const std::vector<velquor::CapturedPacket>& records) {
  velquor::logger::RunStatistics statistics;
  for (const velquor::CapturedPacket& record : records) {
    statistics.add(velquor::fromCaptureTime(record.receivedAt), record.bytes.size(), 0);
  }
  const std::string summary =
      statistics.summary(records.empty() ? velquor::logger::RunStatistics::TimePoint{}
                                         : velquor::fromCaptureTime(records.back().receivedAt));
  require(summary.find('\n') == std::string::npos, "the summary is one line");
  require(summary.find('-') == std::string::npos, "no interval is negative");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<velquor::CaptureReader> reader;
  try {
    reader.emplace("fuzz", data, size);
  } catch (const velquor::CaptureError& failure) {
    checkMessage(failure);
    if (failure.getReason() == velquor::CaptureError::Reason::cutOff) {
      require(failure.getOffset() == size, "a cut header is reported at the end of the bytes");
    }
    return 0;
  }

  bool cleanEnd = false;
  std::vector<velquor::CapturedPacket> records;
  {
    velquor::CaptureWriter writer(scratchPath(), reader->getPlantNumber(),
                                  reader->getDescription());
    velquor::CapturedPacket packet;
    std::uint64_t expectedSequence = 1;
    try {
      while (reader->next(packet)) {
        require(packet.sequence == expectedSequence++, "records are numbered from 1 in order");
        writer.write(packet.receivedAt, packet.bytes.data(), packet.bytes.size());
        records.push_back(packet);
      }
      cleanEnd = true;
    } catch (const velquor::CaptureError& failure) {
      checkMessage(failure);
      require(failure.getOffset() <= size, "a refusal points into the bytes");
      if (failure.getReason() == velquor::CaptureError::Reason::cutOff) {
        require(failure.getOffset() == size, "a cut record is reported at the end of the bytes");
      }
    }
    writer.close();
  }

  const std::vector<unsigned char> rewritten = scratchBytes();
  require(rewritten.size() <= size, "the rewrite is no longer than the input");
  require(rewritten.empty() || std::memcmp(rewritten.data(), data, rewritten.size()) == 0,
          "the rewrite is the input's beginning");
  require(cleanEnd == (rewritten.size() == size), "a clean end accounts for every byte");

  checkReplay(data, size, reader->getPlantNumber(), records);
  checkStatistics(records);
  return 0;
}
