// What a test module handed over: with VELQUOR_CAPTURE=FILE in the logger's environment, the
// replay and checking modules write every packet they hand over, in order, as a capture file
// (velquor/capture.h): the header with the plant's number and description, then one record per
// packet with the time the worker placed it in the logger's vector. The emulator never reads the
// variable.
//
// FILE is read at preparation, against the working folder then when relative; every "{plant}" in
// it becomes the plant's number and every "{run}" the number, in the process, of the run the
// preparation is for (from 1: the starts so far plus one). The preparation opens a temporary
// beside the file, writes the header and renames it over the file (host/replaced_file.h), so the
// file is a capture of no packet from then until the run's first one; a file that cannot be
// written refuses the preparation, as does one that a run of this process has captured already
// (a later run would replace it: "{run}" keeps each). Each packet's record then goes to the file
// in one write just before the packet is placed, so a process that ends without warning (abort,
// _exit, a signal) leaves the capture of every packet the logger could have seen, whole. The run
// closes the file as its worker leaves the hand-off.
//
// CaptureRuns belongs to a module's entry points (the logger's thread, one call at a time); a
// SentCapture, once taken for a run, to that run's worker alone.
#ifndef VELQUOR_REPLAY_SENT_CAPTURE_H_
#define VELQUOR_REPLAY_SENT_CAPTURE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "emulation/hand_off.h"
#include "host/replaced_file.h"
#include "host/result.h"
#include "velquor/plant_description.h"

namespace velquor {

inline constexpr const char* kCaptureVariable = "VELQUOR_CAPTURE";

// One run's capture file, open with its header in place.
class SentCapture {
 public:
  SentCapture(std::string moduleName, std::string path, std::uint64_t run)
      : moduleName(std::move(moduleName)), path(std::move(path)), run(run) {}
  // Closes the file; a failure is one line on standard error.
  ~SentCapture();
  SentCapture(const SentCapture&) = delete;
  SentCapture& operator=(const SentCapture&) = delete;

  // Opens the temporary, writes header and renames it over the file. A failure, its text the
  // reason (no line end), when any of it fails; nothing is left behind then.
  Status open(const std::vector<unsigned char>& header);

  // Appends packet's record, stamped now, in one write. After a failed write one line on
  // standard error says so and nothing more is written. Worker thread only.
  void record(PacketBytes packet) noexcept;

  const std::string& getPath() const { return path; }
  std::uint64_t getRun() const { return run; }

 private:
  const std::string moduleName;  // the first word of its lines: "VelquorPlantReplay"
  const std::string path;
  const std::uint64_t run;
  FileReplacement file;
  std::uint64_t packets = 0;  // records written whole
  bool broken = false;
};

// A module's captures: the setting of its latest preparation, the numbers of its runs and the
// files its runs have captured.
class CaptureRuns {
 public:
  explicit CaptureRuns(std::string moduleName) : moduleName(std::move(moduleName)) {}

  // The preparation's part: reads VELQUOR_CAPTURE and, when it is set, opens the capture of the
  // run to come over plant. A failure, its text one line without a line end that names the
  // variable and the file, when the variable is empty, the file is one this process's runs have
  // captured, or it cannot be written (with the system's reason). Whatever the previous
  // preparation opened and no run took is closed. Reads the environment: call it while no
  // other thread changes it.
  Status prepare(std::int32_t plant, const PlantDescription& description);

  // The start's part, once its checks have passed: counts the run and gives it its capture, or
  // null when its preparation asked for none. A second run over one preparation opens its own
  // file then, by the preparation's rules; when that fails, throws std::runtime_error with the
  // line and the run is not counted.
  std::unique_ptr<SentCapture> takeForRun();

  // Forgets the setting: for a preparation that failed after prepare().
  void clear();

 private:
  Result<std::unique_ptr<SentCapture>> openFor(std::uint64_t run) const;

  const std::string moduleName;
  std::string pattern;  // absolute; empty when no capture is asked for
  std::int32_t plant = 0;
  std::vector<unsigned char> header;
  std::unique_ptr<SentCapture> prepared;          // for run runs + 1
  std::uint64_t runs = 0;                         // started so far
  std::map<std::string, std::uint64_t> captured;  // the files runs took, and which run
};

// The description of plantNumber in the configuration fileName, for a capture's header: the
// module's own reader over the file again. Throws std::runtime_error naming the file when it
// cannot be read now, std::bad_alloc without the memory.
PlantDescription describeConfiguredPlant(const std::string& fileName, std::int32_t plantNumber);

// A hand-off source (emulation/hand_off.h) that is source, with every packet it answers
// recorded in capture, when there is one, just before the loop places it: the loop places each
// packet a source answers with at once.
template <typename Source>
class CapturingSource {
 public:
  CapturingSource(Source source, std::unique_ptr<SentCapture> capture)
      : source(std::move(source)), capture(std::move(capture)) {}

  NextPacket operator()(RunningTime now) {
    NextPacket next = answer(now);
    if (capture != nullptr && !next.isNotYet() && !next.isNone()) capture->record(next.getPacket());
    return next;
  }

 private:
  NextPacket answer(RunningTime now) {
    if constexpr (std::is_invocable_v<Source&, RunningTime>) {
      return source(now);
    } else {
      return source();
    }
  }

  Source source;
  std::unique_ptr<SentCapture> capture;  // closed with the source, as the worker leaves
};

}  // namespace velquor

#endif  // VELQUOR_REPLAY_SENT_CAPTURE_H_
