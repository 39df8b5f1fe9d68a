// Planted for layer_check_reports_upward_test, never linked: the replay module may include the
// boundary's header-only entry steps, but here it shares the emulator's own library state.
#include "boundary/library_state.h"

namespace velquor {

bool plantedActiveControllerFromReplay() { return libraryState().activeController != nullptr; }

}  // namespace velquor
