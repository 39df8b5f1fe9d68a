// verify_logger_host MODULE CONFIG PLANT COUNT OUT [skip-every-100th]: a logger as a user writes
// one, for plant-logger verify's test. It runs MODULE (the checking module, say) over plant
// PLANT of CONFIG through the host library's session, decodes every packet and stores each value
// as a row of OUT, a CSV file of its own columns: seq,unit,stamp,group,tag,reading (its packet
// count from 1, the plant number, the time it took the packet as an ISO 8601 UTC text, the
// channel, the point, the value). Once it has received COUNT packets it asks the run to stop,
// and still stores every packet that comes until the run has ended. With skip-every-100th it
// leaves out every 100th packet it receives, the fault verify must find. Exit status 0 after the
// run has ended, 1 on a failure, 2 on a bad command line.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <variant>

#include "velquor/host_session.h"
#include "velquor/packet_decoder.h"
#include "velquor/plant_description.h"

namespace {

// A field as CSV quotes it when it holds a comma, a quote or a line end.
std::string field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string number(const velquor::PointValue& value) {
  if (const auto* integer = std::get_if<std::int32_t>(&value)) return std::to_string(*integer);
  char digits[32];
  return std::string(digits,
                     std::to_chars(digits, digits + sizeof digits, std::get<double>(value)).ptr);
}

// "2025-01-05T00:52:01.123456789Z".
std::string utcText(std::chrono::system_clock::time_point time) {
  const std::int64_t nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1'000'000'000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<long long>(nanoseconds % 1'000'000'000));
  return text;
}

int run(const std::string& module, const std::string& config, std::int32_t plant,
        std::uint64_t count, const std::string& out, bool skipping) {
  const velquor::PacketDecoder decoder(velquor::loadPlantDescription(config, plant));
  std::ofstream file(out, std::ios::binary);
  file << "seq,unit,stamp,group,tag,reading\n";

  velquor::HostSession session(module);
  session.prepare(config, plant);
  std::mutex lock;
  std::uint64_t received = 0;
  std::string failure;
  session.start([&](const velquor::HostSession::Packet& packet) {
    const std::lock_guard<std::mutex> held(lock);
    if (++received == count) session.stop();
    if (skipping && received % 100 == 0) return;
    try {
      const velquor::DecodedPacket decoded = decoder.decode(packet.bytes);
      const std::string head = std::to_string(received) + ',' + std::to_string(plant) + ',' +
                               utcText(packet.receivedAt) + ',';
      std::string rows;
      for (const velquor::DecodedChannel& channel : decoded.channels) {
        for (const velquor::DecodedPoint& point : channel.points) {
          rows += head + field(channel.name) + ',' + field(point.name) + ',' + number(point.value) +
                  '\n';
        }
      }
      file << rows;
    } catch (const std::exception& error) {
      if (failure.empty()) failure = error.what();
    }
  });
  if (!session.waitForEnd(std::chrono::minutes(2))) {
    std::fputs("verify_logger_host: the run did not end\n", stderr);
    return 1;
  }
  file.close();
  if (!failure.empty() || !file) {
    std::fprintf(stderr, "verify_logger_host: %s\n",
                 failure.empty() ? "cannot write the recording" : failure.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool skipping = argc == 7 && std::string(argv[6]) == "skip-every-100th";
  if (argc != 6 && !skipping) {
    std::fputs("usage: verify_logger_host MODULE CONFIG PLANT COUNT OUT [skip-every-100th]\n",
               stderr);
    return 2;
  }
  try {
    return run(argv[1], argv[2], std::stoi(argv[3]), std::stoull(argv[4]), argv[5], skipping);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "verify_logger_host: %s\n", failure.what());
    return 1;
  }
}
