/*
 * Formats one packet as a single text line, its metadata first and its raw bytes last.
 */
#include "host/hex_record.h"

#include <string_view>

#include "host/record_writer.h"
#include "host/text.h"

namespace velquor {

std::string hexRecord(std::chrono::system_clock::time_point receivedAt, std::uint64_t sequence,
                      std::span<const unsigned char> bytes) {
  std::string line = formatTime(receivedAt) + "  packet " + std::to_string(sequence) + "  " +
                     std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte  " : " bytes  ");
  // The explicit size keeps NUL bytes in the dump, where a plain C string would end at the first.
  line += hexBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  line += '\n';
  return line;
}

}  // namespace velquor
