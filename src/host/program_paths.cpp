/*
 * Takes a path's folder from its text alone, and finds the running program's folder by doing so
 * with the target of /proc/self/exe.
 */
#include "host/program_paths.h"

#include <limits.h>
#include <unistd.h>

#include <cstddef>

namespace velquor {

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string executableDirectory(const std::string& whenUnknown) {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink writes no terminating NUL, so the returned length marks the end.
  if (length <= 0) return whenUnknown;
  return directoryOf(std::string(path, static_cast<std::size_t>(length)));
}

}  // namespace velquor
