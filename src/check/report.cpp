#include "check/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/text.h"

namespace velquor {

namespace {

std::string milliseconds(std::chrono::nanoseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double, std::milli>(time).count());
  return text;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file path's links lead to, as far as the kernel would follow them (40), even when it does
// not exist yet.
std::string followLinks(std::string path) {
  for (int links = 0; links < 40; ++links) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    path = target.front() == '/' ? target : folderOf(path) + "/" + target;
  }
  return path;
}

// The permissions a new file gets: 0666 less the umask, read without changing it (umask() would
// change it for every thread of the logger meanwhile).
mode_t newFileMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
    }
  }
  return 0644;
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else if (byte >= 0x80) {
          out += "\\ufffd";
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

std::string reportJson(const Findings& findings, bool complete) {
  std::string text = std::string("{\n  \"complete\": ") + (complete ? "true" : "false") +
                     ",\n  \"packets\": " + std::to_string(findings.packets) + ",\n  \"broken\": [";
  bool first = true;
  for (std::size_t i = 0; i < kObligationCount; ++i) {
    const Breach& breach = findings.breaches[i];
    if (breach.count == 0) continue;
    text += first ? "\n" : ",\n";
    text += "    {\"id\": " + jsonString(idOf(static_cast<Obligation>(i))) +
            ", \"count\": " + std::to_string(breach.count) +
            ", \"first_packet\": " + std::to_string(breach.firstPacket) +
            ", \"message\": " + jsonString(breach.message) + "}";
    first = false;
  }
  text += first ? "],\n" : "\n  ],\n";
  const AckTimes& times = findings.acknowledgements;
  text += "  \"acknowledgement_ms\": ";
  if (times.getCount() == 0) {
    text += "{\"p50\": null, \"p99\": null, \"max\": null}";
  } else {
    text += "{\"p50\": " + milliseconds(times.percentile(0.5)) +
            ", \"p99\": " + milliseconds(times.percentile(0.99)) +
            ", \"max\": " + milliseconds(times.getLongest()) + "}";
  }
  return text + "\n}\n";
}

bool isReplacedWhole(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

bool writeReportFile(const std::string& path, const std::string& text, std::string& error) {
  struct stat status {};
  // Through every link: /dev/stdout leads to a pipe by a link that names no path.
  const bool exists = ::stat(path.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) {
    error = systemReason(EISDIR);
    return false;
  }
  if (exists && !S_ISREG(status.st_mode)) {
    // Not blocking on the open: a FIFO with no reader is refused (ENXIO) instead of holding the
    // worker's thread, and the process's end, for good. The writes block as usual.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      error = systemReason(errno);
      return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const bool written = writeAll(fd, text);
    const int writeError = errno;
    ::close(fd);
    if (!written) error = systemReason(writeError);
    return written;
  }
  // A regular file, or none yet: the file the links lead to is replaced, and they stay.
  const std::string target = followLinks(path);
  // Renaming over a file needs no right to write it; writing a report does.
  if (exists && ::access(target.c_str(), W_OK) != 0) {
    error = systemReason(errno);
    return false;
  }
  std::string temporary = folderOf(target) + "/." + nameOf(target) + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a temporary file in " + quoted(folderOf(target), '\'') + ": " +
            systemReason(errno);
    return false;
  }
  ::fchmod(fd, exists ? (status.st_mode & 07777) : newFileMode());
  bool written = writeAll(fd, text);
  int failure = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    failure = errno;
  }
  if (written && std::rename(temporary.c_str(), target.c_str()) != 0) {
    written = false;
    failure = errno;
  }
  if (!written) {
    ::unlink(temporary.c_str());
    error = systemReason(failure);
  }
  return written;
}

}  // namespace velquor
