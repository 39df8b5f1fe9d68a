// What the tests of VELQUOR_CAPTURE share: a folder of the test's own, and a capture file read
// back whole with the host-side reader.
#ifndef VELQUOR_TESTS_SUPPORT_CAPTURE_FILES_H_
#define VELQUOR_TESTS_SUPPORT_CAPTURE_FILES_H_

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "velquor/capture.h"

namespace velquor::testing {

// A capture file as a reader sees it: its plant, its records in order, and where it was cut off
// (empty when it ends after a whole record).
struct ReadCapture {
  std::int32_t plant = 0;
  std::string plantName;
  std::vector<CapturedPacket> records;
  std::string cut;

  std::vector<std::vector<unsigned char>> bytes() const {
    std::vector<std::vector<unsigned char>> all;
    for (const CapturedPacket& record : records) all.push_back(record.bytes);
    return all;
  }
};

// Throws CaptureError when the header cannot be read.
inline ReadCapture readCapture(const std::string& path) {
  CaptureReader reader(path);
  ReadCapture read;
  read.plant = reader.getPlantNumber();
  read.plantName = std::string(reader.getDescription().getName());
  CapturedPacket packet;
  try {
    while (reader.next(packet)) read.records.push_back(packet);
  } catch (const CaptureError& failure) {
    read.cut = failure.what();
  }
  return read;
}

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_SUPPORT_CAPTURE_FILES_H_
