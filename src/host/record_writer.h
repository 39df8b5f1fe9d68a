// RecordWriter: plant-logger's records, one per packet, in one of four formats.
//
//   table  for people: a line per packet (receive time, sequence number, size), then each
//          channel and its points with their types and values, names spelt visibly
//          (host/escaping.h) and aligned by the columns a terminal gives them
//   jsonl  one JSON object per packet and line: {"time","time_ns","packet","bytes","plant",
//          "plant_number","channels":[{"name","points":[{"name","type","value"}]}]}; a text that
//          is no valid UTF-8 is written with U+FFFD for its bad bytes, and its exact bytes follow
//          in hex under the same key with "_bytes" added ("name_bytes", "type_bytes",
//          "plant_bytes")
//   csv    a header row, then one row per value:
//          time,packet,channel,point,type,value,plant_number,time_ns; fields quoted as RFC 4180
//          says, rows ending in LF. Columns only ever join at the end, so that a reader of an
//          older recording finds each column where it was
//   hex    the packet's exact bytes, not decoded, after its time, sequence number and size
//          (host/hex_record.h)
//
// "time" is UTC in ISO 8601 with milliseconds, for people; "time_ns" the same moment as an integer
// count of nanoseconds since 1970-01-01 UTC, for programs to subtract. Reals are written in the
// shortest form that reads back as the same double (jsonl, csv) or with six significant digits
// (table). A real that is no number has one spelling in every format: nan (whatever its sign
// bit), inf, -inf; bare in csv and the table, and as a JSON string in jsonl ("value":"nan"),
// since JSON has no number for them. plant-logger verify and scripts/plot read them back.
//
// --stats in jsonl and csv gives records too, one per point of the plant (statsRecords), for the
// caller to write after the last packet record:
//   jsonl  {"record":"stats","plant","plant_number","channel","point","type","count","min",
//          "mean","max","last"}; a packet record has no "record" key. min, max and last are
//          integers for the integer types; the four values are null for a point without values
//   csv    after the last packet row, a header row of its own,
//          record,plant_number,channel,point,type,count,min,mean,max,last, then rows that begin
//          with "stats"; the four values are empty for a point without values
// Names are the description's, a point's up to its first NUL, as packet records give them.
//
// A writer only formats: each record comes back whole, for the caller to write in one piece.
// It does not change after construction, so any thread may use it.
#ifndef VELQUOR_HOST_RECORD_WRITER_H_
#define VELQUOR_HOST_RECORD_WRITER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/point_statistics.h"
#include "velquor/packet_decoder.h"

namespace velquor {

enum class OutputFormat { table, jsonl, csv, hex };

// A packet as plant-logger received it, live or from a capture: the plant that sent it, its
// sequence number in the run, its receive time and its exact bytes, which belong to the caller.
struct ReceivedPacket {
  std::int32_t plant = 0;
  std::uint64_t sequence = 0;
  std::chrono::system_clock::time_point receivedAt;
  std::span<const unsigned char> bytes;
};

// "table", "jsonl", "csv" or "hex"; nothing for any other text.
std::optional<OutputFormat> parseOutputFormat(std::string_view name);

// 2024-05-01T10:15:30.123Z
std::string formatTime(std::chrono::system_clock::time_point time);

class RecordWriter {
 public:
  // The description gives the records the plant's name and the table its column widths.
  RecordWriter(OutputFormat format, const PlantDescription& description);

  // What comes before the first record: the CSV header row; empty for the other formats.
  std::string header() const;
  // One packet's record, ending in a line end: hex from its bytes, the other formats from
  // decoded, the packet decoded with the writer's description. Nothing when decoded is null (the
  // packet does not decode) and the format needs it.
  std::optional<std::string> record(const ReceivedPacket& packet,
                                    const DecodedPacket* decoded) const;
  // A decoded packet's record, ending in a line end; packet gives its plant, sequence number and
  // time, not its bytes. Precondition: the format is not hex.
  std::string record(const ReceivedPacket& packet, const DecodedPacket& decoded) const;

  // The format gives --stats as records (jsonl, csv); else the table stands for them.
  bool hasStatsRecords() const;
  // What comes before the first record of --stats: a CSV header row; empty for jsonl.
  std::string statsHeader() const;
  // A record per point of plant's statistics, in the description's order, each ending in a line
  // end, for the caller to write one at a time. Precondition: hasStatsRecords().
  std::vector<std::string> statsRecords(std::int32_t plant,
                                        const PointStatistics& statistics) const;

 private:
  std::string tableRecord(const ReceivedPacket& received, const DecodedPacket& packet) const;
  std::string jsonRecord(const ReceivedPacket& received, const DecodedPacket& packet) const;
  std::string csvRecord(const ReceivedPacket& received, const DecodedPacket& packet) const;

  const OutputFormat format;
  const std::string plantName;
  std::size_t nameWidth = 0;  // terminal columns
  std::size_t typeWidth = 0;
};

}  // namespace velquor

#endif  // VELQUOR_HOST_RECORD_WRITER_H_
