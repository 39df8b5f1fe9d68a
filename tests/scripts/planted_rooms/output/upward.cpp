// Planted for layer_check_reports_upward_test, never linked: plant-logger's output room that
// asks a mode which configuration to read, where the modes stand above the outputs they use.
#include <string>

#include "modes/configuration.h"

namespace velquor::logger {

std::string plantedConfigurationFromOutput() { return defaultConfiguration(); }

}  // namespace velquor::logger
