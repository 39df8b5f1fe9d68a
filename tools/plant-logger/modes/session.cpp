/*
 * Turns whatever loading the host session throws into a Failure under the program's prefix, while
 * sessionFailure passes an exception's text on without one.
 */
#include "modes/session.h"

#include <string>

namespace velquor::logger {

Result<std::unique_ptr<HostSession>> openSession(const LoggerOptions& options) {
  try {
    return std::make_unique<HostSession>(options.library);
  } catch (const std::exception& failure) {
    return fail(std::string("plant-logger: ") + failure.what());
  }
}

Failure sessionFailure(const std::exception& failure) { return fail(failure.what()); }

}  // namespace velquor::logger
