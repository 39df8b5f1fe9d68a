#include "replay/recording.h"

#include <new>

#include "velquor/capture.h"

namespace velquor {

bool loadRecording(const std::string& fileName, std::int32_t plantNumber, Recording& recording,
                   std::string& error) {
  recording = Recording{};
  recording.fileName = fileName;
  // The capture reader reports by throwing; here every one of its failures becomes a flag.
  try {
    CaptureReader reader(fileName);
    recording.plantNumber = reader.getPlantNumber();
    if (recording.plantNumber != plantNumber) {
      error = fileName + " was recorded from plant " + std::to_string(recording.plantNumber) +
              ", not plant " + std::to_string(plantNumber);
      return false;
    }
    CapturedPacket packet;
    try {
      while (reader.next(packet)) {
        // An empty record carries nothing to place in the buffer, where an empty packet would
        // read as the end of the replay; no logger receives one.
        if (packet.bytes.empty()) continue;
        recording.packets.push_back({packet.receivedAt, std::move(packet.bytes)});
      }
    } catch (const CaptureError& failure) {
      recording.cutNotice = failure.what();
    }
  } catch (const CaptureError& failure) {
    error = failure.what();
    return false;
  }
  return true;
}

}  // namespace velquor
