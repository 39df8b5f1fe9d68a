#include "replay/recording.h"

#include <iostream>
#include <new>
#include <utility>

namespace velquor {

Result<Recording> loadRecording(const std::string& fileName, std::int32_t plantNumber) {
  std::unique_ptr<CaptureReader> reader;
  // The capture reader reports by throwing; here every one of its failures becomes a Failure.
  try {
    reader = std::make_unique<CaptureReader>(fileName, CaptureReader::RegularFileOnly{});
  } catch (const CaptureError& failure) {
    return fail(failure.what());
  } catch (const std::bad_alloc&) {
    return fail(fileName + ": not enough memory to read its header");
  }
  return prepareRecording(fileName, std::move(reader), plantNumber);
}

Result<Recording> prepareRecording(const std::string& name, std::unique_ptr<CaptureReader> reader,
                                   std::int32_t plantNumber) {
  Recording recording;
  recording.fileName = name;
  recording.plantNumber = reader->getPlantNumber();
  if (recording.plantNumber != plantNumber) {
    return fail(name + " was recorded from plant " + std::to_string(recording.plantNumber) +
                ", not plant " + std::to_string(plantNumber));
  }
  CapturedPacket packet;
  try {
    while (reader->next(packet)) {
      if (!packet.bytes.empty()) ++recording.packetCount;
    }
  } catch (const CaptureError& failure) {
    recording.cutNotice = failure.what();
  } catch (const std::bad_alloc&) {
    return fail(name + ": not enough memory to read packet record " +
                std::to_string(packet.sequence + 1));
  }
  recording.reader = std::move(reader);
  return recording;
}

void announceRecording(const Recording& recording) {
  std::cout << "Replaying " << recording.fileName << ": plant " << recording.plantNumber << ", "
            << recording.packetCount << (recording.packetCount == 1 ? " packet" : " packets")
            << std::endl;
  if (!recording.cutNotice.empty()) {
    std::cout << recording.cutNotice << "; the whole packets before it are replayed" << std::endl;
  }
}

}  // namespace velquor
