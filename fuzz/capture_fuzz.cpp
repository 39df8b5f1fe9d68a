// Fuzz target: bytes as a capture file, through the CaptureReader.
//
// Properties, any breach of which aborts:
//  - the reader reads nothing outside the bytes it is given (the sanitizers watch each read),
//    and a bogus size never costs more memory than the bytes really hold;
//  - every refusal is a CaptureError whose text is one line without a line end, and a cut is
//    reported at the end of the bytes;
//  - whatever the reader accepted, the header and every whole record, written again by a
//    CaptureWriter, gives back exactly the input's bytes up to where reading stopped: all of them
//    at a clean end, a proper prefix after a cut or damage.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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
  {
    velquor::CaptureWriter writer(scratchPath(), reader->getPlantNumber(),
                                  reader->getDescription());
    velquor::CapturedPacket packet;
    std::uint64_t expectedSequence = 1;
    try {
      while (reader->next(packet)) {
        require(packet.sequence == expectedSequence++, "records are numbered from 1 in order");
        writer.write(packet.receivedAt, packet.bytes.data(), packet.bytes.size());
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
  return 0;
}
