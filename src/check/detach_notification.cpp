// Platform glue: the checking module's unload notification on Linux.
//
// Like the emulator, the module is linked with -z nodelete, so the loader releases it only when
// the process ends: a dlclose leaves it mapped and runs nothing, and this module cannot see one
// (nor does one do harm: a worker still running goes on in mapped code). What it sees is the end
// of the process through exit() or a return from main: the destructor function below runs then,
// on the thread that ends the process, while any worker and the logger's other threads still run.
// A process killed by a signal, or ended by _exit() or abort(), runs nothing.
#include "boundary/library_state.h"
#include "check/run_registry.h"

namespace {

__attribute__((destructor)) void notifyProcessDetach() {
  // Reports every run still on (unloaded-while-running), then releases what the emulator's own
  // clean-up releases; both never throw.
  velquor::runRegistry().detach();
  velquor::releaseAtProcessDetach();
}

}  // namespace
