// plant-logger's hex records, for byte-level debugging of live runs and replays alike: one line
// per packet, its receive time, sequence number and size, and last its exact bytes as one
// unbroken run of lowercase hexadecimal digits:
//   2024-05-01T10:15:30.123Z  packet 5  37 bytes  2500000001000000...
// The packet is not decoded, so a packet that does not decode shows too.
#ifndef VELQUOR_HOST_HEX_RECORD_H_
#define VELQUOR_HOST_HEX_RECORD_H_

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace velquor {

// The record, ending in a line end.
std::string hexRecord(std::chrono::system_clock::time_point receivedAt, std::uint64_t sequence,
                      std::span<const unsigned char> bytes);

}  // namespace velquor

#endif  // VELQUOR_HOST_HEX_RECORD_H_
