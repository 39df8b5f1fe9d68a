// Recording: a capture file read whole when the replay module is prepared, the packets a replay
// plays and the gaps between them.
//
// Made on the logger's calling thread by the preparation entry point, then shared read-only with
// every worker started over it (std::shared_ptr<const Recording>): a worker keeps its recording
// alive after a later preparation has replaced it as the active one.
#ifndef VELQUOR_REPLAY_RECORDING_H_
#define VELQUOR_REPLAY_RECORDING_H_

#include <cstdint>
#include <string>
#include <vector>

namespace velquor {

struct RecordedPacket {
  std::int64_t receivedAt = 0;       // nanoseconds since 1970-01-01 UTC
  std::vector<unsigned char> bytes;  // never empty
};

struct Recording {
  std::string fileName;
  std::int32_t plantNumber = 0;
  std::vector<RecordedPacket> packets;  // in file order
  // Where and why the file ended inside a record; empty when it ended after a whole one.
  std::string cutNotice;
};

// Reads every whole record of fileName into recording. Returns false, with error set to one line
// without a line end, when the file cannot be read as a capture (not one, another version, cut
// or damaged in its header) or was recorded from a plant other than plantNumber. A file cut or
// damaged inside a record is read up to the last whole record before it, and the reason kept in
// cutNotice. Throws nothing but what allocation throws.
bool loadRecording(const std::string& fileName, std::int32_t plantNumber, Recording& recording,
                   std::string& error);

}  // namespace velquor

#endif  // VELQUOR_REPLAY_RECORDING_H_
