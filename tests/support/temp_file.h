// TempFile: a configuration file written from a string for one test, removed afterwards.
#ifndef VELQUOR_TESTS_SUPPORT_TEMP_FILE_H_
#define VELQUOR_TESTS_SUPPORT_TEMP_FILE_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velquor::testing {

class TempFile {
 public:
  explicit TempFile(std::string_view contents) {
    std::string pattern = tempDirectory() + "/velquor-test-XXXXXX";
    // Replaces the six X's in place with a unique suffix and creates the file, so it needs the
    // string's writable buffer; pattern then holds the real path.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    std::size_t written = 0;
    // One write may accept only part of the data, so each pass continues after the bytes already
    // taken. Empty contents skip the loop and leave an empty file.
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
  // A copy would remove the same file a second time.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return filePath; }

 private:
  static std::string tempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
  }

  std::string filePath;
};

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_SUPPORT_TEMP_FILE_H_
