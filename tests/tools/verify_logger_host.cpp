// verify_logger_host MODULE CAPTURE OUT [skip-every-100th]: a logger as a user writes one, for
// plant-logger verify's test. It runs MODULE (the checking or the replay module) over CAPTURE
// through the host library's session, decodes every packet and stores each value as a row of
// OUT, a CSV file of its own columns: seq,unit,group,tag,reading (its packet count from 1, the
// plant number, the channel, the point, the value). With skip-every-100th it leaves out every
// 100th packet it receives, the fault verify must find. It stops the run once it has received
// as many packets as CAPTURE holds. Exit status 0 after the run has ended, 1 on a failure, 2 on a
// bad command line.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <variant>

#include "velquor/capture.h"
#include "velquor/host_session.h"
#include "velquor/packet_decoder.h"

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

int run(const std::string& module, const std::string& capture, const std::string& out,
        bool skipping) {
  std::uint64_t expected = 0;
  std::int32_t plant = 0;
  velquor::PlantDescription description = [&] {
    velquor::CaptureReader reader(capture);
    for (velquor::CapturedPacket packet; reader.next(packet);) ++expected;
    plant = reader.getPlantNumber();
    return reader.getDescription();
  }();
  const velquor::PacketDecoder decoder(std::move(description));
  std::ofstream file(out, std::ios::binary);
  file << "seq,unit,group,tag,reading\n";

  velquor::HostSession session(module);
  session.prepare(capture, plant);
  std::mutex lock;
  std::uint64_t received = 0;
  std::string failure;
  session.start([&](const velquor::HostSession::Packet& packet) {
    const std::lock_guard<std::mutex> held(lock);
    if (++received == expected) session.stop();
    if (skipping && received % 100 == 0) return;
    try {
      const velquor::DecodedPacket decoded = decoder.decode(packet.bytes);
      std::string rows;
      for (const velquor::DecodedChannel& channel : decoded.channels) {
        for (const velquor::DecodedPoint& point : channel.points) {
          rows += std::to_string(received) + ',' + std::to_string(plant) + ',' +
                  field(channel.name) + ',' + field(point.name) + ',' + number(point.value) + '\n';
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
  const bool skipping = argc == 5 && std::string(argv[4]) == "skip-every-100th";
  if (argc != 4 && !skipping) {
    std::fputs("usage: verify_logger_host MODULE CAPTURE OUT [skip-every-100th]\n", stderr);
    return 2;
  }
  try {
    return run(argv[1], argv[2], argv[3], skipping);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "verify_logger_host: %s\n", failure.what());
    return 1;
  }
}
