/*
 * Encodes and decodes capture files: a 20-byte header, a plant description block, then packet
 * records made of a receive time, a size and the packet's bytes. Constructing a reader consumes
 * the header and the description, so next() starts at the first record and rewind() returns there.
 * The writer puts the header out when it is constructed and then appends whole records. Both sides
 * keep an offset that is used to place errors, and both refuse to go on after a failure that may
 * leave them inside a record: the reader rethrows the stored error until rewind(), the writer for
 * good.
 */
#include "velquor/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "format/little_endian.h"
#include "host/plant_description_tables.h"
#include "host/regular_file.h"
#include "host/text.h"

namespace velquor {

namespace {

constexpr unsigned char kSignature[8] = {'V', 'Q', 'C', 'A', 'P', 'T', '\r', '\n'};
constexpr std::size_t kHeaderSize = 20;        // signature, version, plant number, size
constexpr std::size_t kRecordHeaderSize = 12;  // receive time, packet size
// A packet's own length field is a signed 32-bit integer, so no larger size can belong to a
// packet. Unsigned here, to compare directly with the size field as loaded.
constexpr std::uint32_t kMaxPacketSize = std::numeric_limits<std::int32_t>::max();
// A bogus size never makes the reader allocate more than the file really holds: it grows a
// buffer by at most this much per read.
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

using Reason = CaptureError::Reason;

// Appends a field in the codec's byte order.
void appendUint32(std::vector<unsigned char>& out, std::uint32_t value) {
  // The resize may move the buffer, so the address to store at is taken only afterwards.
  out.resize(out.size() + 4);
  storeUint32(out.data() + out.size() - 4, value);
}

void appendUint64(std::vector<unsigned char>& out, std::uint64_t value) {
  out.resize(out.size() + 8);
  storeUint64(out.data() + out.size() - 8, value);
}

void appendText(std::vector<unsigned char>& out, std::string_view text) {
  appendUint32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

void appendDouble(std::vector<unsigned char>& out, double value) {
  out.resize(out.size() + 8);
  storeDouble(out.data() + out.size() - 8, value);
}

// Walks the description block. Every read checks what is left first, so no byte outside the
// block is read whatever it holds; the first failure is kept and later reads give nothing.
class DescriptionParser {
 public:
  DescriptionParser(const std::vector<unsigned char>& bytes, std::uint64_t fileOffset)
      : bytes(bytes), fileOffset(fileOffset) {}

  // Reads the fields in the order encodeCaptureHeader writes them. On false, description holds
  // whatever was added before the failure.
  bool parse(PlantDescription& description) {
    std::string_view plantName;
    if (!readText(plantName, "the plant's name")) return false;
    description = PlantDescription(plantName);
    std::uint32_t channels = 0;
    // A channel takes at least 8 bytes, a point at least 24; counts beyond that cannot fit.
    if (!readCount(channels, 8, "the channel count")) return false;
    // Each type's row, so that a description of many types is read in one pass.
    std::unordered_map<std::string_view, std::uint32_t> typeRows;
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::string_view channelName;
      if (!readText(channelName, "a channel's name")) return false;
      description.addChannel(channelName);
      std::uint32_t points = 0;
      // 24 is two empty texts (a 4-byte length each) and two doubles; a channel's 8 is an empty
      // name's length and a point count.
      if (!readCount(points, 24, "a point count")) return false;
      for (std::uint32_t p = 0; p < points; ++p) {
        std::string_view name;
        std::string_view type;
        double min = 0.0;
        double max = 0.0;
        if (!readText(name, "a point's name") || !readText(type, "a point's type") ||
            !readDouble(min, "a point's min") || !readDouble(max, "a point's max")) {
          return false;
        }
        // The keys view the block, which does not change during the parse. A type's first
        // appearance adds its row, and later points reuse that row.
        const auto [row, added] = typeRows.try_emplace(type, 0);
        if (added) row->second = PlantDescriptionTables::addType(description, type);
        PlantDescriptionTables::addPoint(description, name, row->second, min, max);
      }
    }
    // Leftover bytes mean that the block's size and its counts disagree, so the block is refused
    // although every field could be read.
    if (position != bytes.size()) {
      return fail("it goes on after its last point");
    }
    return true;
  }

  const std::string& getError() const { return error; }
  // Failing reads leave position at the start of the field at fault, so this is that field's place
  // in the capture. With a 6-byte plant name, a bad channel count is at position 10 and is
  // reported at byte 30.
  std::uint64_t getErrorOffset() const { return fileOffset + position; }

 private:
  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }

  // position never exceeds the block's size, so the subtraction cannot wrap; adding size to
  // position instead could overflow on a huge size.
  bool need(std::size_t size, const char* what) {
    if (bytes.size() - position >= size) return true;
    return fail(std::string(what) + " needs " + std::to_string(size) + " bytes, " +
                std::to_string(bytes.size() - position) + " remain in the plant description");
  }

  bool readUint(std::uint32_t& value, const char* what) {
    if (!need(4, what)) return false;
    value = loadUint32(bytes.data() + position);
    position += 4;
    return true;
  }

  // Divides what is left instead of multiplying the count, which could overflow. With 100 bytes
  // left and 24 per point, 100 / 24 gives 4, so a count of 5 is refused before any point is read.
  bool readCount(std::uint32_t& count, std::size_t smallestItem, const char* what) {
    if (!readUint(count, what)) return false;
    if (count <= (bytes.size() - position) / smallestItem) return true;
    // Back to the count itself, so that the error offset names it; the message below subtracts
    // these 4 bytes again.
    position -= 4;
    return fail(std::string(what) + " of " + std::to_string(count) +
                " cannot fit in the plant description's remaining " +
                std::to_string(bytes.size() - position - 4) + " bytes");
  }

  // text views the block, which outlives the parse.
  bool readText(std::string_view& text, const char* what) {
    std::uint32_t size = 0;
    if (!readUint(size, what)) return false;
    if (!need(size, what)) {
      // A length that runs past the block is reported at the length field, not at the text after
      // it.
      position -= 4;
      return false;
    }
    text = std::string_view(reinterpret_cast<const char*>(bytes.data() + position), size);
    position += size;
    return true;
  }

  // Takes any bit pattern, NaN and infinities included; the parser does not check a point's
  // bounds.
  bool readDouble(double& value, const char* what) {
    if (!need(8, what)) return false;
    value = loadDouble(bytes.data() + position);
    position += 8;
    return true;
  }

  const std::vector<unsigned char>& bytes;
  const std::uint64_t fileOffset;
  std::size_t position = 0;
  std::string error;
};

}  // namespace

// offset counts from the capture's first byte, even when a descriptor already stood further on in
// its file.
CaptureError::CaptureError(Reason reason, std::uint64_t offset, const std::string& message)
    : std::runtime_error(message), reason(reason), offset(offset) {}

struct CaptureReader::Impl {
  std::string name;
  std::FILE* file = nullptr;          // owned; null when reading from memory
  std::uint64_t origin = 0;           // where the file stood when the reader took it
  std::vector<unsigned char> memory;  // the bytes when reading from memory
  std::size_t memoryPosition = 0;
  std::uint64_t offset = 0;       // bytes consumed so far
  std::uint64_t firstRecord = 0;  // offset of the first record, once the header is read
  std::uint64_t records = 0;
  std::int32_t plantNumber = 0;
  PlantDescription description;
  std::unique_ptr<CaptureError> stopped;  // once set, every next() throws it again

  // Also runs when a CaptureReader constructor throws after taking the file, because impl is a
  // complete member by then.
  ~Impl() {
    if (file != nullptr) std::fclose(file);
  }

  [[noreturn]] void fail(Reason reason, std::uint64_t at, const std::string& why) {
    throw CaptureError(reason, at, name + ": " + why);
  }

  // Appends up to size bytes to out; fewer only at the end of the file.
  std::size_t read(std::vector<unsigned char>& out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      // A size of 150000 is asked for as 65536, 65536 and 18928 bytes. If only 70000 are there,
      // the second chunk gets 4464, out is trimmed to what was read and the loop ends.
      const std::size_t chunk = std::min(size - got, kReadChunk);
      const std::size_t before = out.size();
      out.resize(before + chunk);
      std::size_t n = 0;
      if (file == nullptr) {
        n = std::min(chunk, memory.size() - memoryPosition);
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (n != 0) std::memcpy(out.data() + before, memory.data() + memoryPosition, n);
        memoryPosition += n;
      } else {
        n = std::fread(out.data() + before, 1, chunk, file);
        if (n < chunk && std::ferror(file)) {
          // Saved at once, since the resize and the string building below may change errno.
          const int error = errno;
          out.resize(before + n);
          fail(Reason::ioFailure, offset + got + n,
               "cannot read at byte " + std::to_string(offset + got + n) + ": " +
                   systemReason(error));
        }
      }
      out.resize(before + n);
      got += n;
      // Without an error, a short chunk can only mean the end of the data.
      if (n < chunk) break;
    }
    offset += got;
    return got;
  }

  // The checks run from the most telling to the least: the signature over the bytes present, the
  // version once its 4 bytes are there, and only then the length. A 5-byte file holding VQCAP is
  // thus cut off, not foreign, and a short file of another version is reported for its version.
  void readHeader() {
    std::vector<unsigned char> header;
    const std::size_t got = read(header, kHeaderSize);
    const std::size_t signatureBytes = std::min(got, sizeof kSignature);
    if (got == 0) fail(Reason::notCapture, 0, "not a capture file: it is empty");
    if (std::memcmp(header.data(), kSignature, signatureBytes) != 0) {
      fail(Reason::notCapture, 0,
           "not a capture file: it does not begin with the capture signature");
    }
    if (got >= 12) {
      const std::uint32_t version = loadUint32(header.data() + 8);
      if (version != kCaptureVersion) {
        fail(Reason::unknownVersion, 8,
             "capture format version " + std::to_string(version) +
                 " is not supported; this build reads version " + std::to_string(kCaptureVersion));
      }
    }
    if (got < kHeaderSize) {
      fail(Reason::cutOff, got,
           "cut off at byte " + std::to_string(got) + " inside the 20-byte capture header");
    }
    plantNumber = loadInt32(header.data() + 12);
    const std::uint32_t descriptionSize = loadUint32(header.data() + 16);

    std::vector<unsigned char> block;
    const std::size_t blockGot = read(block, descriptionSize);
    if (blockGot < descriptionSize) {
      fail(Reason::cutOff, offset,
           "cut off at byte " + std::to_string(offset) + " inside the plant description (" +
               std::to_string(blockGot) + " of its " + std::to_string(descriptionSize) +
               " bytes present)");
    }
    // The block starts right after the header, so the parser adds kHeaderSize to its own
    // positions.
    DescriptionParser parser(block, kHeaderSize);
    if (!parser.parse(description)) {
      fail(Reason::damaged, parser.getErrorOffset(),
           "the plant description is damaged at byte " + std::to_string(parser.getErrorOffset()) +
               ": " + parser.getError());
    }
    firstRecord = offset;
  }

  // Does not read the header again. If the seek fails, as on a pipe, it throws before the offset,
  // the record count or a stored error is touched.
  void rewind() {
    if (file == nullptr) {
      // memory holds the capture from its first byte, so origin plays no part here.
      memoryPosition = static_cast<std::size_t>(firstRecord);
    } else {
      if (::fseeko(file, static_cast<off_t>(origin + firstRecord), SEEK_SET) != 0) {
        fail(Reason::ioFailure, offset,
             "cannot go back to the first record at byte " + std::to_string(firstRecord) + ": " +
                 systemReason(errno));
      }
      // A successful seek clears the end-of-file mark but not the error mark, and read() would
      // take a leftover error mark for a new failure at the next short chunk.
      std::clearerr(file);
    }
    offset = firstRecord;
    records = 0;
    stopped.reset();
  }

  // Returns false at a clean end, which is not stored. Only a CaptureError is kept; other
  // exceptions, such as a failed allocation, pass through unrecorded.
  bool next(CapturedPacket& packet) {
    // Throws a copy: the stored error stays for the calls after this one.
    if (stopped != nullptr) throw *stopped;  // NOLINT(misc-throw-by-value-catch-by-reference)
    try {
      return readRecord(packet);
    } catch (const CaptureError& failure) {
      // The failed read has already consumed part of the record, so a further read would take the
      // bytes that follow for a record header.
      stopped = std::make_unique<CaptureError>(failure);
      throw;
    }
  }

  bool readRecord(CapturedPacket& packet) {
    const std::uint64_t start = offset;
    const std::uint64_t number = records + 1;
    std::vector<unsigned char> head;
    const std::size_t got = read(head, kRecordHeaderSize);
    // No bytes at a record boundary is the normal end; 1 to 11 bytes is a cut header.
    if (got == 0) return false;
    if (got < kRecordHeaderSize) {
      fail(Reason::cutOff, offset,
           "cut off at byte " + std::to_string(offset) + " inside packet record " +
               std::to_string(number) + " (starting at byte " + std::to_string(start) +
               "): " + std::to_string(got) + " of its 12 header bytes present");
    }
    const std::uint32_t size = loadUint32(head.data() + 8);
    if (size > kMaxPacketSize) {
      fail(Reason::damaged, start + 8,
           "packet record " + std::to_string(number) + " at byte " + std::to_string(start) +
               " is damaged: a packet size of " + std::to_string(size) +
               " bytes exceeds the largest packet (2147483647 bytes)");
    }
    // Keeps the capacity, so a caller that reuses one packet saves allocations. After a cut
    // record, bytes holds the part that was read while receivedAt and sequence still have their
    // earlier values.
    packet.bytes.clear();
    const std::size_t bytesGot = read(packet.bytes, size);
    if (bytesGot < size) {
      fail(Reason::cutOff, offset,
           "cut off at byte " + std::to_string(offset) + " inside packet record " +
               std::to_string(number) + " (starting at byte " + std::to_string(start) +
               "): " + std::to_string(bytesGot) + " of its " + std::to_string(size) +
               " packet bytes present");
    }
    packet.receivedAt = static_cast<std::int64_t>(loadUint64(head.data()));
    packet.sequence = number;
    // Counted only once the record is whole. Sequence numbers start at 1, and again at 1 after
    // rewind().
    records = number;
    return true;
  }
};

CaptureReader::CaptureReader(const std::string& fileName) : impl(std::make_unique<Impl>()) {
  impl->name = fileName;
  impl->file = std::fopen(fileName.c_str(), "rb");
  if (impl->file == nullptr) {
    impl->fail(Reason::cannotOpen, 0, "cannot open: " + systemReason(errno));
  }
  impl->readHeader();
}

CaptureReader::CaptureReader(const std::string& fileName, RegularFileOnly)
    : impl(std::make_unique<Impl>()) {
  impl->name = fileName;
  const RegularFileOpening opening = openRegularFile(fileName);
  if (opening.fd < 0) {
    impl->fail(Reason::cannotOpen, 0,
               opening.regular ? "cannot open: " + opening.reason : opening.reason);
  }
  impl->file = ::fdopen(opening.fd, "rb");
  if (impl->file == nullptr) {
    // When fdopen fails the descriptor is still ours to close, and close may overwrite errno.
    // After a success, fclose in ~Impl closes both.
    const int error = errno;
    ::close(opening.fd);
    impl->fail(Reason::cannotOpen, 0, "cannot open: " + systemReason(error));
  }
  impl->readHeader();
}

CaptureReader::CaptureReader(const std::string& name, const unsigned char* bytes, std::size_t size)
    : impl(std::make_unique<Impl>()) {
  impl->name = name;
  // Copies the bytes, so the caller may free them after construction. With size 0, bytes may be
  // null, and readHeader reports an empty file.
  if (size != 0) impl->memory.assign(bytes, bytes + size);
  impl->readHeader();
}

CaptureReader::CaptureReader(const std::string& name, int fd) : impl(std::make_unique<Impl>()) {
  impl->name = name;
  // The caller keeps fd and closes it. The duplicate shares its file position, so reading here
  // moves the caller's position too.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) impl->fail(Reason::cannotOpen, 0, "cannot open: " + systemReason(errno));
  impl->file = ::fdopen(own, "rb");
  if (impl->file == nullptr) {
    const int error = errno;
    ::close(own);
    impl->fail(Reason::cannotOpen, 0, "cannot open: " + systemReason(error));
  }
  // A buffer would take bytes of the next record out of a pipe, where poll no longer sees them.
  struct stat status {};
  // A descriptor whose status cannot be read is treated like a pipe. setvbuf has to come before
  // the first read of the stream.
  if (::fstat(own, &status) != 0 || !S_ISREG(status.st_mode)) {
    std::setvbuf(impl->file, nullptr, _IONBF, 0);
  }
  // Taken before readHeader moves the position; a pipe gives -1 and so origin 0. For a file that
  // stood at byte 100, a first record at offset 300 is found again at byte 400.
  const off_t origin = ::lseek(own, 0, SEEK_CUR);
  impl->origin = origin > 0 ? static_cast<std::uint64_t>(origin) : 0;
  impl->readHeader();
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
CaptureReader::~CaptureReader() = default;

std::int32_t CaptureReader::getPlantNumber() const { return impl->plantNumber; }

// The reference lasts as long as the reader; rewind() leaves the description as it is.
const PlantDescription& CaptureReader::getDescription() const { return impl->description; }

bool CaptureReader::next(CapturedPacket& packet) { return impl->next(packet); }

void CaptureReader::rewind() { impl->rewind(); }

std::vector<unsigned char> encodeCaptureHeader(std::int32_t plantNumber,
                                               const PlantDescription& description) {
  // Built first because its size goes into the header before it. A plant named A without channels
  // gives 4 + 1 + 4 = 9 bytes, 29 with the header.
  std::vector<unsigned char> block;
  appendText(block, description.getName());
  appendUint32(block, static_cast<std::uint32_t>(description.getChannelCount()));
  for (const ChannelView channel : description.getChannels()) {
    appendText(block, channel.getName());
    appendUint32(block, static_cast<std::uint32_t>(channel.getPointCount()));
    for (const PointView point : channel.getPoints()) {
      appendText(block, point.getName());
      appendText(block, point.getType());
      appendDouble(block, point.getMin());
      appendDouble(block, point.getMax());
    }
  }
  std::vector<unsigned char> header(std::begin(kSignature), std::end(kSignature));
  appendUint32(header, kCaptureVersion);
  appendUint32(header, static_cast<std::uint32_t>(plantNumber));
  appendUint32(header, static_cast<std::uint32_t>(block.size()));
  header.insert(header.end(), block.begin(), block.end());
  return header;
}

std::vector<unsigned char> encodeCaptureRecord(std::int64_t receivedAt, const unsigned char* bytes,
                                               std::size_t size) {
  std::vector<unsigned char> record;
  record.reserve(kRecordHeaderSize + size);
  appendUint64(record, static_cast<std::uint64_t>(receivedAt));
  appendUint32(record, static_cast<std::uint32_t>(size));
  record.insert(record.end(), bytes, bytes + size);
  return record;
}

struct CaptureWriter::Impl {
  std::string name;
  int fd = -1;
  bool owned = true;         // fd is closed here
  std::uint64_t offset = 0;  // bytes written whole so far
  bool broken = false;       // a write failed; the file ends in a cut record

  ~Impl() {
    if (fd >= 0 && owned) ::close(fd);
  }

  [[noreturn]] void fail(Reason reason, const std::string& why) {
    // offset is where the record being written starts; writeAll's message names the exact byte the
    // write stopped at.
    throw CaptureError(reason, offset, name + ": " + why);
  }

  void writeAll(const std::vector<unsigned char>& bytes) {
    if (fd < 0 || broken) {
      fail(Reason::ioFailure,
           broken ? "an earlier write failed; nothing more is appended" : "the capture is closed");
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      // Interrupted before anything was written, so the same bytes are tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns 0 does not set errno, so a full device is reported in its place.
        const int error = n < 0 ? errno : ENOSPC;
        broken = true;
        fail(Reason::ioFailure,
             "cannot write at byte " + std::to_string(offset + done) + ": " + systemReason(error));
      }
      done += static_cast<std::size_t>(n);
    }
    offset += done;
  }
};

CaptureWriter::CaptureWriter(const std::string& fileName, std::int32_t plantNumber,
                             const PlantDescription& description)
    : impl(std::make_unique<Impl>()) {
  impl->name = fileName;
  // Encoded before the file is opened, so a failure in encoding does not truncate an existing
  // file.
  const std::vector<unsigned char> header = encodeCaptureHeader(plantNumber, description);
  impl->fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (impl->fd < 0) impl->fail(Reason::cannotOpen, "cannot create: " + systemReason(errno));
  impl->writeAll(header);
}

CaptureWriter::CaptureWriter(int descriptor, const std::string& fileName, std::int32_t plantNumber,
                             const PlantDescription& description)
    : impl(std::make_unique<Impl>()) {
  impl->name = fileName;
  impl->fd = descriptor;
  // The descriptor stays the caller's: neither close() nor the destructor closes it. Writing
  // begins wherever it stands.
  impl->owned = false;
  impl->writeAll(encodeCaptureHeader(plantNumber, description));
}

// An owned descriptor still open is closed without a check; only close() reports a failure.
CaptureWriter::~CaptureWriter() = default;

void CaptureWriter::write(std::int64_t receivedAt, const unsigned char* bytes, std::size_t size) {
  // The same limit as the reader's. Refused before any byte is written, so the capture stays whole
  // and the writer can still be used.
  if (size > kMaxPacketSize) {
    impl->fail(Reason::damaged, "a packet of " + std::to_string(size) + " bytes is too large");
  }
  impl->writeAll(encodeCaptureRecord(receivedAt, bytes, size));
}

void CaptureWriter::write(std::chrono::system_clock::time_point receivedAt,
                          const std::vector<unsigned char>& bytes) {
  write(toCaptureTime(receivedAt), bytes.data(), bytes.size());
}

void CaptureWriter::close() {
  if (impl->fd < 0) return;
  // Cleared before closing, so that neither a second call nor the destructor closes the number
  // again, even after a failure. Later writes find -1 and throw.
  const int fd = std::exchange(impl->fd, -1);
  if (impl->owned && ::close(fd) != 0)
    impl->fail(Reason::ioFailure, "cannot close: " + systemReason(errno));
}

}  // namespace velquor
