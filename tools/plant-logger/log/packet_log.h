// PacketLog: what plant-logger does with every packet of one plant, in a live run and in a replay
// alike. The modes only feed it, through their log writer (log_writer.h), and decide which
// packets come and when the run stops; the log does the rest and says what became of each packet.
//
// For each packet, in this order: its exact bytes to the capture (--record); its record to the
// output, in the chosen format (hex from the bytes, the others once it is decoded); its values
// to the table of --stats; a line on standard error when it does not decode; its size and
// values to the run's statistics once its record is written; a line naming the output when the
// record could not be written. At the end (finish): the summary, the table of --stats on
// standard error (table and hex), the capture's close, and --stats as records after the last
// packet record (jsonl, csv).
//
// A capture that cannot be written says so in one line and is written no more; an output that
// failed writes nothing more. Either way the log cannot go on whole, and log() says so, for the
// feeder to stop. A pipe that broke, and a write the run gave up on (giveUp), fail the log
// without a line: the run ends quietly on the one, and counts what it lost on the other.
//
// Threads: one thread at a time feeds the log and calls everything else (the log writer's thread
// during a run, the main thread before and after it), except pause and resume, which any thread
// may call: the statistics they share with log are guarded by the log's mutex; and giveUp and
// readerGone, which any thread may call. finish only once the feeding has ended.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_PACKET_LOG_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_PACKET_LOG_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/point_statistics.h"
#include "host/record_writer.h"
#include "output/output.h"
#include "result.h"
#include "statistics/statistics.h"
#include "velquor/packet_decoder.h"

namespace velquor::logger {

class PacketLog {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // The log of plant, whose packets decode with description. output belongs to the caller and
  // outlives the log. stats: keep the table of every point (--stats).
  PacketLog(std::int32_t plant, PlantDescription description, OutputFormat format, bool stats,
            RecordOutput& output);
  PacketLog(const PacketLog&) = delete;
  PacketLog& operator=(const PacketLog&) = delete;

  const PlantDescription& getDescription() const { return decoder.getDescription(); }

  // Writes what comes before the first record (the CSV header row). A reader already gone ends
  // the process as a broken pipe ends a Unix tool, so call it only while no worker runs.
  Status writeHeader();
  // Creates or empties the capture file path ("-": standard output, which output gives up for
  // it) and writes every packet to it from here on.
  Status recordTo(const std::string& path);
  // The same for a file that must be none of guarded nor of taken (the outputs opened so far),
  // to which its own identity is added. A FIFO without a reader is waited for through
  // waitForReader (output.h); when that ends the wait, no capture is written.
  Status recordTo(const std::string& path, const std::vector<GuardedFile>& guarded,
                  std::vector<FileIdentity>& taken, const ReaderWait& waitForReader = {});

  // Logs one packet of the log's plant. False once the output or the capture has failed, which
  // a line has said unless the pipe broke: the feeder stops, as nothing more is logged whole.
  bool log(const ReceivedPacket& packet);

  // What the statistics take out of the intervals. pause is false when the run is paused
  // already, resume when it is not; either then changes nothing.
  bool pause(TimePoint at);
  bool resume(TimePoint at);

  // The output and the capture fail the write under way, and every later one, without a word.
  void giveUp();
  // A reader of the output or of the capture has gone away (OutputFile::readerGone).
  bool readerGone() const;
  // A write to the output or to the capture failed on a broken pipe.
  bool brokenPipe() const;
  // The file a write was given up on: the output's name or the capture's; empty for none.
  std::string givenUpOn() const;

  // Prints the summary (end closes a pause that is still on) and the table of --stats on
  // standard error, and closes the capture; a failure to close is said in a line. In jsonl and
  // csv --stats writes its records to the output instead, once the capture is closed, unless a
  // write to it failed or was given up on: a failure is said in a line, and a reader gone ends
  // the process (endWithBrokenPipe), so call it only once no worker runs. namePlant: a line
  // naming the plant comes first ("Plant 3, Mixing tank"), for a run of several. received: the
  // packets the mode took for this log; the summary counts the packets whose records were
  // written, and says both where they differ (an output that failed or was given up on).
  void finish(TimePoint end, bool namePlant = false,
              std::optional<std::uint64_t> received = std::nullopt);

  std::int32_t getPlant() const { return plant; }

  // Packets that did not decode.
  std::uint64_t getUndecodable() const { return undecodable; }
  // The capture could not be written or closed.
  bool captureFailed() const { return captureBroken; }

 private:
  const std::int32_t plant;
  const PacketDecoder decoder;
  const RecordWriter writer;
  RecordOutput& output;  // the caller's; outlives the log
  std::optional<PointStatistics> points;
  std::unique_ptr<CaptureOutput> capture;
  bool captureBroken = false;
  bool writeFailed = false;
  std::uint64_t undecodable = 0;

  // Guards statistics and lastReceived: log adds packets, any thread pauses and resumes.
  std::mutex statisticsMutex;
  RunStatistics statistics;
  std::optional<TimePoint> lastReceived;  // of the last packet logged; none after a pause
  // The silences past the longest attempt wait: the first is named as its packet comes, the
  // count and the longest at the end.
  std::uint64_t silences = 0;
  std::chrono::duration<double> longestSilence{0.0};
};

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_PACKET_LOG_H_
