// Helpers the fuzz targets that run the whole preparation share: a configuration file that lives
// in memory, rewritten for every input, and a sink for the progress lines and report that the
// preparation prints for every input. A failure of the platform here aborts, as a property
// breach does, naming what failed.
#ifndef VELQUOR_FUZZ_MEMORY_FILE_H_
#define VELQUOR_FUZZ_MEMORY_FILE_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <streambuf>
#include <string>
#include <string_view>

namespace velquor::fuzz {

class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Opened by path (/proc/self/fd/N) as the module opens any configuration file.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd(::memfd_create(name, 0)) {
    if (fd < 0) fail("memfd_create works");
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~MemoryFile() { ::close(fd); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Replaces the whole content with text.
  void write(std::string_view text) {
    if (::ftruncate(fd, 0) != 0) fail("the input file can be emptied");
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n =
          ::pwrite(fd, text.data() + written, text.size() - written, static_cast<off_t>(written));
      if (n <= 0) fail("the input file can be written");
      written += static_cast<std::size_t>(n);
    }
  }

  const std::string& getPath() const { return path; }

 private:
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "fuzz set-up failed: %s\n", what);
    std::abort();
  }

  int fd;
  std::string path;
};

}  // namespace velquor::fuzz

#endif  // VELQUOR_FUZZ_MEMORY_FILE_H_
