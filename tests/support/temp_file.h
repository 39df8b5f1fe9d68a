// TempFile: a configuration file written from a string for one test, removed afterwards.
// TempFolder: a folder of one test's own, removed with whatever it holds.
#ifndef VELQUOR_TESTS_SUPPORT_TEMP_FILE_H_
#define VELQUOR_TESTS_SUPPORT_TEMP_FILE_H_

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velquor::testing {

// The folder temporary files go to: TMPDIR, else /tmp.
inline std::string tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, since it would otherwise put the files directly under the
  // root directory.
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

class TempFile {
 public:
  explicit TempFile(std::string_view contents) {
    // mkstemp overwrites the six X's in place with a unique suffix, so the pattern must be a
    // writable string; afterwards it holds the real path.
    std::string pattern = tempDirectory() + "/velquor-test-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    std::size_t written = 0;
    // write may take fewer bytes than it is offered: if 4 of 10 are taken, the next call starts at
    // offset 4 with 6 left. Empty contents skip the loop and leave an empty file.
    while (written < contents.size()) {
      const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
      if (n <= 0) {
        ::close(fd);
        throw std::runtime_error("write failed");
      }
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    filePath = pattern;
  }
  ~TempFile() { std::remove(filePath.c_str()); }
  // A copy would remove the same file a second time, and while the other object still uses it.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return filePath; }

 private:
  std::string filePath;
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = tempDirectory() + "/velquor-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, because an exception
    // leaving a destructor would end the test process.
    std::filesystem::remove_all(folder, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return folder; }
  // Only joins the text; nothing is created or checked.
  std::string path(const std::string& name) const { return folder + "/" + name; }

  // The names in the folder, sorted, hidden ones too.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    DIR* const dir = ::opendir(folder.c_str());
    // A folder that cannot be opened gives the same empty list as an empty one.
    if (dir == nullptr) return found;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") found.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order, so sorting lets a test compare against a fixed list.
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::string folder;
};

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_SUPPORT_TEMP_FILE_H_
