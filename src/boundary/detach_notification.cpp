// Platform glue: the module's unload notification on Linux.
//
// The logger expects the module to clean up when it is detached from the process. Linux has no
// such notification of its own, so the module's destructor function stands in: the dynamic loader
// runs it when the module is released. The module is linked with -z nodelete, so it is released
// only when the process ends, never under a running worker; the destructor therefore runs at
// process exit. Process detach is the only notification with work to do: attach has none, and
// Linux gives a module no thread notifications, so nothing stands in for those.
#include "boundary/library_state.h"

namespace {

// releaseAtProcessDetach never throws, so nothing escapes into the loader.
__attribute__((destructor)) void notifyProcessDetach() { velquor::releaseAtProcessDetach(); }

}  // namespace
