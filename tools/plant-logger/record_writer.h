// RecordWriter: plant-logger's output, one record per packet in one of three formats, and the
// run's statistics for the summary at its end.
//
//   table  for people: a line per packet (receive time, sequence number, size), then each
//          channel and its points with their types and values
//   jsonl  one JSON object per packet and line
//   csv    a header row, then one row per value: time,packet,channel,point,type,value
//
// Times are UTC in ISO 8601 with milliseconds. Reals are written in the shortest form that reads
// back as the same double (jsonl, csv) or with six significant digits (table).
//
// Used by the session's consumer thread during a run and by the main thread after it, never by
// both at once.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_RECORD_WRITER_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_RECORD_WRITER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "velquor/packet_decoder.h"

namespace velquor::logger {

enum class OutputFormat { table, jsonl, csv };

// "table", "jsonl" or "csv"; nothing for any other text.
std::optional<OutputFormat> parseOutputFormat(std::string_view name);

// 2024-05-01T10:15:30.123Z
std::string formatTime(std::chrono::system_clock::time_point time);

std::string jsonString(std::string_view text);
std::string csvField(std::string_view text);

class RecordWriter {
 public:
  // out must outlive the writer. The description gives the table its column widths.
  RecordWriter(std::ostream& out, OutputFormat format, const PlantDescription& description);

  // The CSV header row; nothing for the other formats.
  void begin();
  // One packet's record, flushed at once so that a reader follows the run as it happens.
  void write(std::chrono::system_clock::time_point receivedAt, std::uint64_t sequence,
             const DecodedPacket& packet);

 private:
  void writeTable(const std::string& time, std::uint64_t sequence, const DecodedPacket& packet);
  void writeJson(const std::string& time, std::uint64_t sequence, const DecodedPacket& packet);
  void writeCsv(const std::string& time, std::uint64_t sequence, const DecodedPacket& packet);

  std::ostream& out;
  const OutputFormat format;
  std::size_t nameWidth = 0;
  std::size_t typeWidth = 0;
};

// Counts of a run and the intervals between the packets' receive times.
class RunStatistics {
 public:
  void add(std::chrono::system_clock::time_point receivedAt, std::size_t bytes, std::size_t values);
  // "Summary: 5 packets, 103 values, 3211 bytes, mean interval 1.234 s, longest interval
  // 2.901 s"; intervals read "n/a" below two packets.
  std::string summary() const;

  std::uint64_t getPackets() const { return packets; }

 private:
  std::uint64_t packets = 0;
  std::uint64_t values = 0;
  std::uint64_t bytes = 0;
  std::chrono::system_clock::time_point first;
  std::chrono::system_clock::time_point last;
  std::chrono::system_clock::duration longest{};
};

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_RECORD_WRITER_H_
