// Recording: a capture file prepared for replay: its header read, its whole packets counted, and
// the reader left open on it for the replays, which read the records again as they play them.
// What a recording holds is the size of its largest packet, not of the file.
//
// Made on the logger's calling thread by the preparation entry point, then lent to one worker at
// a time: the start entry point refuses a second while one runs (activeRun in the entry points),
// and a worker's recording reader is its own while it plays. A worker keeps its recording alive
// after a later preparation has replaced it as the active one.
#ifndef VELQUOR_REPLAY_RECORDING_H_
#define VELQUOR_REPLAY_RECORDING_H_

#include <cstdint>
#include <memory>
#include <string>

#include "host/result.h"
#include "velquor/capture.h"

namespace velquor {

struct Recording {
  std::string fileName;
  std::int32_t plantNumber = 0;
  // The packets a replay plays: the records before the end of the file or the cut, less those
  // with no bytes (an empty buffer would read as no packet; no logger receives one).
  std::uint64_t packetCount = 0;
  // Where and why the file ended inside a record; empty when it ended after a whole one.
  std::string cutNotice;
  // Open on the file; anywhere until a replay rewinds it.
  std::unique_ptr<CaptureReader> reader;
};

// Opens fileName, which must be a regular file, reads its header and counts its packets into
// a Recording. A failure, its text one line without a line end that names the file,
// when it is no regular file, cannot be read as a capture (not one, another version, cut or
// damaged in its header), was recorded from a plant other than plantNumber, or needs more memory
// than there is. A file cut or damaged inside a record counts up to the last whole record before
// it, and keeps the reason in cutNotice.
Result<Recording> loadRecording(const std::string& fileName, std::int32_t plantNumber);

// The same over a reader that is already open, positioned after the header; name stands for the
// file in messages.
Result<Recording> prepareRecording(const std::string& name, std::unique_ptr<CaptureReader> reader,
                                   std::int32_t plantNumber);

// Prints what a preparation has prepared on standard output, as the replay module's preparation
// does: "Replaying NAME: plant N, K packets", and the cut, if there is one.
void announceRecording(const Recording& recording);

}  // namespace velquor

#endif  // VELQUOR_REPLAY_RECORDING_H_
