#include "result.h"

#include <iostream>

namespace velquor::logger {

void addLine(Failure& failure, std::string_view line) {
  if (failure.text.empty() || failure.text.back() != '\n') failure.text += '\n';
  failure.text += line;
}

int report(const Failure& failure) {
  std::cerr << failure.text;
  if (failure.text.empty() || failure.text.back() != '\n') std::cerr << '\n';
  std::cerr.flush();
  return failure.status;
}

void printLine(std::string_view line) { std::cerr << line << std::endl; }

}  // namespace velquor::logger
