// Where the running program and its files lie, for the host side's searches (the module beside
// the program, plant-logger's bundled configuration). Internal to the host side
// (velquor_host_util). Reads /proc; keeps no state.
#ifndef VELQUOR_HOST_PROGRAM_PATHS_H_
#define VELQUOR_HOST_PROGRAM_PATHS_H_

#include <string>

namespace velquor {

// The folder part of path: "." when it has no slash, "/" for a file at the root.
std::string directoryOf(const std::string& path);

// The folder of the running program's file, or whenUnknown when the system does not say
// (/proc/self/exe unreadable).
std::string executableDirectory(const std::string& whenUnknown = std::string());

}  // namespace velquor

#endif  // VELQUOR_HOST_PROGRAM_PATHS_H_
