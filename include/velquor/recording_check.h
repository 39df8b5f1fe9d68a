// Recording checks: did a logger record what the plant sent? checkRecording compares a capture
// of what was handed over (SENT: written by plant-logger --record or generate, or by a test
// module) with the logger's own recording exported as JSON Lines or CSV (RECORDED), and names
// every difference under a stable id (RecordingFault).
//
// The recording: one value per row or line, or one packet per line (plant-logger's JSON Lines
// records, whose "channels" hold the points), in plant-logger's record columns:
//   plant_number  the plant's number                     optional
//   packet        the packet's sequence number, from 1   optional
//   time_ns       the time stored with the packet, integer nanoseconds since 1970 UTC; or
//   time          the same as seconds since 1970 (a fraction allowed) or as an ISO 8601
//                 time in UTC ("2024-12-12T10:40:00.5Z", as generate's --start)   optional
//   channel, point, value                                 required
//   type          read past                               optional
// A logger's own names are mapped with columns (ours, theirs). CSV fields are quoted as RFC
// 4180 says (a quoted field may hold a comma, a quote doubled, CR or LF); rows end in LF or CRLF.
// A value is a number as plant-logger writes it (shortest round trip, "nan", "inf", "-inf"), read
// exactly; JSON null stands for a real that is not finite, as plant-logger's JSON Lines write it.
// plant-logger's --stats rows and records are read past.
//
// Matching: by packet number when the recording has one; else by time (time_ns or time), the
// sent packet placed within timeTolerance of the recorded time; else by order alone, each
// recorded packet taken as the next sent packet whose values it holds. Memory is bounded by the
// window: sent packets are kept from the oldest one not yet recorded up to window packets past
// it; a sent packet that the recording has gone window packets past without recording it is
// counted packet-missing then, and a record of it that comes later still is counted
// packet-out-of-order too, its values not compared. Numbers of packets recorded are kept as
// runs of consecutive numbers, so that a duplicate is told at any distance.
//
// One thread at a time per call; calls on different files may run at once.
//
// This header needs only the standard library and compiles as C++17 and later.
#ifndef VELQUOR_RECORDING_CHECK_H_
#define VELQUOR_RECORDING_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velquor/host_export.h"

namespace velquor {

// In the order of a report. The ids (recordingFaultId) are a contract with logger developers:
// never renamed.
enum class RecordingFault {
  packetMissing,     // "packet-missing": sent, not recorded
  packetDuplicated,  // "packet-duplicated": recorded more than once
  packetOutOfOrder,  // "packet-out-of-order": recorded after a packet sent later than it
  valueChanged,      // "value-changed": a value differs
  pointMissing,      // "point-missing": the packet carried the point, its record lacks it
  pointNotSent,      // "point-not-sent": a value for a point the packet did not carry
  pointMisplaced,    // "point-misplaced": a value recorded under another point of the packet
  timeSkew,          // "time-skew": the stored time is further than the tolerance from the sent
  plantWrong,        // "plant-wrong": recorded under another plant number
};
constexpr std::size_t kRecordingFaultCount = 9;

VELQUOR_HOST_API const char* recordingFaultId(RecordingFault fault);

enum class RecordingFormat { detect, jsonl, csv };

enum class RecordingMatch { byNumber, byTime, byOrder };

struct RecordingCheckOptions {
  RecordingFormat format = RecordingFormat::detect;  // detect: JSON Lines when it opens with '{'
  // (ours, theirs): the recording calls our column ours by the name theirs ("packet", "seq").
  std::vector<std::pair<std::string, std::string>> columns;
  // How far the recorded time may lie from the sent one, nanoseconds: time-skew by number, the
  // match itself by time.
  std::int64_t timeTolerance = 50'000'000;
  // Reals: equal bit for bit when both are 0 (NaN equals NaN; +0 and -0 differ). Otherwise
  // equal within toleranceUlps steps of the double grid, or within relativeTolerance times the
  // larger magnitude; either makes +0 and -0 equal. Integers are always compared exactly.
  std::uint64_t toleranceUlps = 0;
  double relativeTolerance = 0.0;
  std::size_t window = 65536;  // packets; at least 1
};

struct RecordingFinding {
  RecordingFault fault = RecordingFault::packetMissing;
  std::uint64_t count = 0;
  std::uint64_t firstPacket = 0;  // the sequence number of the first occurrence's packet
  std::string message;            // the first occurrence, one line: packet number and point
};

struct RecordingCheckResult {
  std::uint64_t sent = 0;  // packets in the capture
  // Of those, the packets whose bytes do not decode (a scenario's malformed ones): expected in
  // no recording, neither missing nor compared.
  std::uint64_t undecodable = 0;
  std::uint64_t recorded = 0;  // packets in the recording
  RecordingMatch match = RecordingMatch::byNumber;
  std::vector<RecordingFinding> faults;  // the ids found, in the order of RecordingFault
  // The largest absolute difference between a recorded value and the value sent for it, over
  // every value compared whose two sides are finite; nothing when none was.
  std::optional<double> largestDifference;

  bool clean() const { return faults.empty(); }
};

// A recording that is not readable as its format: "rec.csv:12: the value "abc" is no number".
// Never reported as a fault: the check stops there.
class VELQUOR_HOST_API RecordingError : public std::runtime_error {
 public:
  RecordingError(const std::string& message, std::uint64_t line);
  ~RecordingError() override;
  std::uint64_t getLine() const noexcept { return line; }  // 0: not about a line (cannot open)

 private:
  std::uint64_t line;
};

// Compares the capture sent with the recording recorded and returns what differs. onFirst, when
// given, is called with the first occurrence of each id as soon as it is found (its count 1), so
// that a long check shows its first faults at once. Throws CaptureError (velquor/capture.h) for
// a capture that cannot be read, RecordingError for a recording that cannot be, and
// std::invalid_argument for options out of range.
VELQUOR_HOST_API RecordingCheckResult checkRecording(
    const std::string& sent, const std::string& recorded, const RecordingCheckOptions& options = {},
    const std::function<void(const RecordingFinding&)>& onFirst = {});

}  // namespace velquor

#endif  // VELQUOR_RECORDING_CHECK_H_
