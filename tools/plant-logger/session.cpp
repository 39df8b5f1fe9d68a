/*
 * A HostSession constructor's exception becomes a line on standard error and a null pointer, which
 * callers must test.
 */
#include "session.h"

#include <iostream>
#include <string>

namespace velquor::logger {

std::unique_ptr<HostSession> openSession(const LoggerOptions& options) {
  try {
    return std::make_unique<HostSession>(options.library);
  } catch (const std::exception& failure) {
    std::cerr << "plant-logger: " << failure.what() << std::endl;
    return nullptr;
  }
}

void printFailure(const std::exception& failure) {
  const std::string text = failure.what();
  std::cerr << text;
  // The empty test comes first because back() on an empty string is undefined.
  if (text.empty() || text.back() != '\n') std::cerr << '\n';
  std::cerr.flush();
}

}  // namespace velquor::logger
