/*
 * Renders one received packet as a single text line: its time, sequence number, byte count and
 * bytes in lowercase hex, closed by a newline.
 */
#include "hex_record.h"

#include "record_writer.h"

namespace velquor::logger {

std::string hexRecord(std::chrono::system_clock::time_point receivedAt, std::uint64_t sequence,
                      std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line = formatTime(receivedAt) + "  packet " + std::to_string(sequence) + "  " +
                     std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte  " : " bytes  ");
  line.reserve(line.size() + 2 * bytes.size() + 1);
  for (const unsigned char byte : bytes) {
    // High nibble first, so 0x3F becomes "3f".
    line += kHex[byte >> 4];
    line += kHex[byte & 0xF];
  }
  line += '\n';
  return line;
}

}  // namespace velquor::logger
