// Capture files: a recorded run of one plant, the exact bytes of every packet with the time the
// logger received it, and the plant description the run was decoded with, so that a replay
// needs no configuration file.
//
// Layout, every integer little-endian, nothing between the fields:
//   header       8  signature "VQCAPT\r\n" (56 51 43 41 50 54 0D 0A)
//                4  format version, unsigned; this library writes and reads 1
//                4  plant number, signed
//                4  size D of the description that follows, unsigned
//                D  description:
//                     text  the plant's "Name"
//                     4     channel count, unsigned; then per channel:
//                       text  the channel's name
//                       4     point count, unsigned; then per point:
//                         text  name, text  type, 8  min (IEEE 754 double), 8  max
//                   a text is a 4-byte unsigned byte count and then that many bytes, with no
//                   terminator; a NUL inside a name is one of those bytes
//   records      one per packet, appended as it arrives, until the end of the file:
//                8  receive time, signed nanoseconds since 1970-01-01 UTC
//                4  packet size N, unsigned, at most 2^31 - 1
//                N  the packet's bytes exactly as the module sent them
// The header is written whole at creation and each record whole in one write, so a recording
// cut off at any byte (a killed logger, a full disk) still holds every packet before the cut.
// A reader meets the cut at the end of the file and says where it is.
//
// Errors are CaptureError: one line without a line end that names the file, the byte offset
// where reading stopped and why.
//
// Thread safety: a reader or a writer is used by one thread at a time.
//
// This header needs only the standard library and compiles as C++17 and later.
#ifndef VELQUOR_CAPTURE_H_
#define VELQUOR_CAPTURE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "velquor/host_export.h"
#include "velquor/plant_description.h"

namespace velquor {

constexpr std::uint32_t kCaptureVersion = 1;

class VELQUOR_HOST_API CaptureError : public std::runtime_error {
 public:
  enum class Reason {
    cannotOpen,      // the file cannot be opened or created
    notCapture,      // the bytes do not begin with the signature
    unknownVersion,  // a version this library does not read
    damaged,         // the header or a record holds what no writer writes
    cutOff,          // the file ends inside the header or inside a record
    ioFailure,       // reading or writing failed
  };

  CaptureError(Reason reason, std::uint64_t offset, const std::string& message);

  Reason getReason() const noexcept { return reason; }
  // Byte offset in the file where reading or writing stopped.
  std::uint64_t getOffset() const noexcept { return offset; }

 private:
  Reason reason;
  std::uint64_t offset;
};

// Nanoseconds since 1970-01-01 UTC, as a capture stores a receive time, and back.
inline std::int64_t toCaptureTime(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}
inline std::chrono::system_clock::time_point fromCaptureTime(std::int64_t nanoseconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(nanoseconds)));
}

struct CapturedPacket {
  std::uint64_t sequence = 0;   // 1 for the first record of the file
  std::int64_t receivedAt = 0;  // nanoseconds since 1970-01-01 UTC
  std::vector<unsigned char> bytes;
};

class VELQUOR_HOST_API CaptureReader {
 public:
  // Opens fileName and reads its header. Throws CaptureError when the file cannot be opened, is
  // not a capture, has another version, or ends or is damaged inside the header.
  explicit CaptureReader(const std::string& fileName);

  // Selects the constructor below.
  struct RegularFileOnly {};
  // The same, for a file that must be a regular one: anything else (a FIFO, a device, a folder,
  // a socket) is refused as cannotOpen, "NAME: is not a regular file (a FIFO)", before anything
  // opens it, so that the call never waits for a writer nor reads without end.
  CaptureReader(const std::string& fileName, RegularFileOnly);

  // The same over bytes in memory, which the reader copies; name stands for the file in messages.
  CaptureReader(const std::string& name, const unsigned char* bytes, std::size_t size);

  // The same over an open descriptor (standard input, a pipe); name stands for the file in
  // messages ("standard input"). The reader reads through a duplicate of fd, so the caller keeps
  // fd and closes it. On anything but a regular file it reads no byte past the record it
  // returns, so a caller may wait for the next record with poll(2) on fd. rewind() goes back to
  // the first record where fd can seek.
  CaptureReader(const std::string& name, int fd);

  ~CaptureReader();
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  std::int32_t getPlantNumber() const;
  const PlantDescription& getDescription() const;

  // Reads the next record into packet. Returns false at the end of the file after the last whole
  // record. Throws CaptureError when the file ends inside a record (cutOff) or a read fails;
  // every record before it has been returned, and later calls throw the same error again.
  // Records are read one at a time, as they are asked for: what the reader holds is the size of
  // packet's bytes, not of the file.
  bool next(CapturedPacket& packet);

  // Goes back to the first record, which next() then reads again; a failure met before is
  // forgotten. Throws CaptureError (ioFailure) when the file cannot go back (a pipe).
  void rewind();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// The bytes CaptureWriter writes, for a logger that writes them itself (to standard output, or
// through writes of its own that a stop may cut short): the whole header of a capture of
// plantNumber, and one record. Precondition for the record: size is at most 2^31 - 1.
VELQUOR_HOST_API std::vector<unsigned char> encodeCaptureHeader(
    std::int32_t plantNumber, const PlantDescription& description);
VELQUOR_HOST_API std::vector<unsigned char> encodeCaptureRecord(std::int64_t receivedAt,
                                                                const unsigned char* bytes,
                                                                std::size_t size);

class VELQUOR_HOST_API CaptureWriter {
 public:
  // Creates fileName, or empties it, and writes the header. Throws CaptureError naming the file
  // and the system's reason when that fails.
  CaptureWriter(const std::string& fileName, std::int32_t plantNumber,
                const PlantDescription& description);
  // Writes the header to descriptor, an open file that stays the caller's (close() and the
  // destructor leave it open), named fileName in every CaptureError: for a logger that opens
  // the file its own way (a temporary renamed over the capture once whole).
  CaptureWriter(int descriptor, const std::string& fileName, std::int32_t plantNumber,
                const PlantDescription& description);

  // Closes the file; a failure to close goes unreported here (call close() to see it).
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // Appends one record in one write. Throws CaptureError when the write fails; the file then
  // ends in a cut record, and every later write throws at once, so nothing follows the cut.
  void write(std::int64_t receivedAt, const unsigned char* bytes, std::size_t size);
  void write(std::chrono::system_clock::time_point receivedAt,
             const std::vector<unsigned char>& bytes);

  // Closes the file and throws CaptureError if that fails. Later writes throw.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace velquor

#endif  // VELQUOR_CAPTURE_H_
