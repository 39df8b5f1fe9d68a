// The module as every mode meets it: a host session over the loaded module, and the way its
// failures reach the user.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_SESSION_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_SESSION_H_

#include <exception>
#include <memory>

#include "modes/options.h"
#include "result.h"
#include "velquor/host_session.h"

namespace velquor::logger {

// The session over options.library, or why the module cannot be loaded.
Result<std::unique_ptr<HostSession>> openSession(const LoggerOptions& options);

// A failure of the module or of the session, in its own words: the module's failure texts are
// whole lines already, a text of the session's own may lack the end, which report adds.
Failure sessionFailure(const std::exception& failure);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_SESSION_H_
