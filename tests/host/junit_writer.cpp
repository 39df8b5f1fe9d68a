// junit_writer FILE NAME MESSAGE DETAILS: writes, whole, a JUnit report of one suite NAME with a
// case of each outcome, the failed and the skipped one carrying MESSAGE (and the failed one
// DETAILS), each text given in hex so that any bytes can be passed; for
// tests/scripts/junit_report_test.py, which reads it back with a JUnit consumer.
#include <cstdio>
#include <string>

#include "host/junit_report.h"
#include "host/replaced_file.h"

namespace {

bool fromHex(const char* hex, std::string& bytes) {
  const std::string text = hex;
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  std::string message;
  std::string details;
  if (argc != 5 || !fromHex(argv[2], name) || !fromHex(argv[3], message) ||
      !fromHex(argv[4], details)) {
    std::fputs("usage: junit_writer FILE NAME MESSAGE DETAILS (texts in hex)\n", stderr);
    return 2;
  }
  using Outcome = velquor::JUnitCase::Outcome;
  const velquor::JUnitSuite suite{name,
                                  {{"given", message}},
                                  {{"passed", Outcome::passed, "", ""},
                                   {name, Outcome::failed, message, details},
                                   {"skipped", Outcome::skipped, message, ""}}};
  if (const velquor::Status written = velquor::writeFileWhole(argv[1], velquor::junitXml(suite));
      !written.ok()) {
    std::fprintf(stderr, "junit_writer: %s: %s\n", argv[1], written.getFailure().text.c_str());
    return 1;
  }
  return 0;
}
