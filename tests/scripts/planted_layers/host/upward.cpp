// Planted for layer_check_reports_upward_test, never linked: host code that reaches into the
// module's library state, where the host side may reach the module only through dlopen.
#include "boundary/library_state.h"

namespace velquor {

bool plantedActiveControllerFromHost() { return libraryState().activeController != nullptr; }

}  // namespace velquor
