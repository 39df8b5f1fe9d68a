#include "result.h"

#include <iostream>

namespace velquor::logger {

void addLine(Failure& failure, std::string_view line) {
  if (failure.text.empty() || failure.text.back() != '\n') failure.text += '\n';
  failure.text += line;
}

namespace {

// Standard error is unbuffered: each insertion is a write of its own. A line goes out in one
// write, so that records on standard output, when both streams share a terminal or a pipe, land
// between lines and never inside one.
void writeWhole(std::string text) {
  if (text.empty() || text.back() != '\n') text += '\n';
  std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cerr.flush();
}

}  // namespace

int report(const Failure& failure) {
  writeWhole(failure.text);
  return failure.status;
}

void printLine(std::string_view line) { writeWhole(std::string(line)); }

}  // namespace velquor::logger
