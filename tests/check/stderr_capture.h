// StderrCapture: collects what the process writes to standard error (file descriptor 2, whoever
// writes it: the checking module writes through stdio) for its lifetime, into a temporary file
// that may be read while a worker writes.
#ifndef VELQUOR_TESTS_CHECK_STDERR_CAPTURE_H_
#define VELQUOR_TESTS_CHECK_STDERR_CAPTURE_H_

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace velquor::testing {

class StderrCapture {
 public:
  StderrCapture() : file(std::tmpfile()) {
    if (file == nullptr) throw std::runtime_error("tmpfile failed");
    std::fflush(stderr);
    saved = ::dup(2);
    ::dup2(::fileno(file), 2);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(file);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const {
    std::string all;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(::fileno(file), chunk, sizeof chunk, at);
      if (n <= 0) return all;
      all.append(chunk, static_cast<std::size_t>(n));
      at += n;
    }
  }

  // The complete lines that begin with prefix, in order, without their line ends.
  std::vector<std::string> linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> lines;
    const std::string all = text();
    for (std::size_t start = 0; start < all.size();) {
      const std::size_t end = all.find('\n', start);
      if (end == std::string::npos) break;
      const std::string line = all.substr(start, end - start);
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

 private:
  std::FILE* const file;
  int saved = -1;
};

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_CHECK_STDERR_CAPTURE_H_
