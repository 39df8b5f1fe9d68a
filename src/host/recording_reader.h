// RecordingReader: a logger's recording (velquor/recording_check.h says what it may hold) read
// one recorded packet at a time, in the order the file holds them. A packet is one line of a
// packet-per-line JSON Lines file, or the consecutive value rows that share a packet number (else
// a time, else nothing) and plant, a new packet starting too where a point comes again, so that
// a packet recorded twice in a row reads as two. The file is read in blocks; what the reader
// holds is the packet being read and one block, not the file.
//
// Failures throw RecordingError naming the file and the line: a recording that cannot be
// opened or read, that is no JSON Lines or CSV, that lacks a required column or field, or whose
// field holds no number where one is needed. One thread at a time.
#ifndef VELQUOR_HOST_RECORDING_READER_H_
#define VELQUOR_HOST_RECORDING_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velquor/recording_check.h"

namespace velquor {

struct RecordedValue {
  std::string channel;
  std::string point;
  double value = 0.0;
  bool null = false;  // JSON null: a real that is not finite
  std::uint64_t line = 0;
};

struct RecordedPacket {
  std::optional<std::uint64_t> number;
  std::optional<std::int64_t> time;  // nanoseconds since 1970 UTC
  std::optional<std::int64_t> plant;
  std::uint64_t line = 0;  // of its first value
  // values[0, size) are the packet's; the vector keeps its strings' storage between packets.
  std::vector<RecordedValue> values;
  std::size_t size = 0;

  RecordedValue& add();
};

class RecordingReader {
 public:
  // Opens path and reads its first line. Throws RecordingError.
  RecordingReader(const std::string& path, const RecordingCheckOptions& options);
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  // The next recorded packet into packet; false after the last. Throws RecordingError.
  bool next(RecordedPacket& packet);

  RecordingFormat getFormat() const;
  // The recording names its packets by number, or else by time; known from the first row.
  bool hasNumbers() const;
  bool hasTimes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace velquor

#endif  // VELQUOR_HOST_RECORDING_READER_H_
