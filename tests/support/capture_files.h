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

#include "velquor/capture.h"

namespace velquor::testing {

// A folder under /tmp, removed with what is in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = "/tmp/velquor-capture-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
  }
  ~TempFolder() { std::system(("rm -rf '" + folder + "'").c_str()); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return folder; }
  std::string path(const std::string& name) const { return folder + "/" + name; }

  // The names in the folder, sorted, hidden ones too.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    DIR* const dir = ::opendir(folder.c_str());
    if (dir == nullptr) return found;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") found.push_back(name);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::string folder;
};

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
