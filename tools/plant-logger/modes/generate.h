// plant-logger generate: a capture of K packets written at once, holding exactly what the emulator
// started at a given time would send on a machine with no scheduling delay, to a host that
// acknowledges each packet at once.
//
// It runs the module's own packet schedule and generation (emulation/packet_schedule.h) over a
// virtual clock that starts at that time and advances by each drawn wait without sleeping: the
// worker's engine is seeded from the clock's whole second at the start, each build's engine from
// the whole second at that build, and a packet's receive time is the clock after its wait. So
// the same time gives the same capture, byte for byte.
//
// This is the one part of plant-logger that links the module's core (its preparation, schedule
// and generation) instead of loading the module: the module exports its two entry points and
// nothing else, and a run through them waits for real. The code is the module's by construction,
// the same static libraries that the module is linked from.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_GENERATE_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_GENERATE_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/plant.h"
#include "modes/options.h"
#include "velquor/capture.h"

namespace velquor::logger {

// What writePackets wrote.
struct GeneratedPackets {
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;  // of the packets, without the capture's own fields
  std::int64_t first = 0;   // receive time of the first packet, nanoseconds since 1970 UTC
  std::int64_t last = 0;    // and of the last
};

// Builds count packets of plant (prepared, and built from by nothing else meanwhile) as the
// emulator started at start (nanoseconds since 1970 UTC) would, and appends each to capture with
// its receive time. Looks at stop every few thousand packets and returns what it wrote so far
// once stop holds a value other than 0. Throws CaptureError when a write fails, and
// std::overflow_error when the virtual clock would pass the last time it holds.
GeneratedPackets writePackets(Plant& plant, std::int64_t start, std::uint64_t count,
                              CaptureWriter& capture, const std::atomic<int>& stop);

// The whole mode: prepares the plant with the module's preparation (its
// lines on standard error unless quiet), writes the capture to a temporary file beside CAPTURE
// and renames it to CAPTURE once it is whole, and prints one line on standard error saying what
// it wrote. A failure or a signal removes the temporary file, so CAPTURE is either whole or as it
// was. Returns the exit status: 0, 1 (preparation, file or write failed), 2 (CAPTURE would
// overwrite the configuration), 129, 130 and 143 after SIGHUP, SIGINT and SIGTERM.
int generateCapture(const GenerateOptions& options);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_GENERATE_H_
