#include "check/report.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "host/escaping.h"
#include "host/replaced_file.h"

namespace velquor {

namespace {

std::string milliseconds(std::chrono::nanoseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double, std::milli>(time).count());
  return text;
}

}  // namespace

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
  return writeFileWhole(path, text, error);
}

}  // namespace velquor
