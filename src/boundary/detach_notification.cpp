// Platform glue: the module's load and unload notifications on Linux.
//
// The logger expects the module to clean up when it is detached from the process. Linux has no
// such notification of its own, so the module's constructor and destructor functions stand in:
// the dynamic loader runs them when the module is mapped and when it is released. The module is
// linked with -z nodelete, so it is released only when the process ends, never under a running
// worker; the destructor therefore runs at process exit.
#include "boundary/library_state.h"

namespace {

enum class Notification { processAttach, processDetach, threadAttach, threadDetach };

// Only process detach does anything; every notification reports success.
bool onLibraryNotification(Notification reason) noexcept {
  if (reason == Notification::processDetach) velquor::releaseAtProcessDetach();
  return true;
}

__attribute__((constructor)) void notifyProcessAttach() {
  onLibraryNotification(Notification::processAttach);
}

__attribute__((destructor)) void notifyProcessDetach() {
  onLibraryNotification(Notification::processDetach);
}

}  // namespace
