// LoadedModule: a module opened with dlopen as a logger opens it, with both entry points resolved
// by their plain names, and closed again with dlclose when the object goes (or at close()).
//
// Needs only the public header, so it serves any program that must reach a module through its two
// exported names alone, the leak checker's program included.
#ifndef VELQUOR_TESTS_SUPPORT_LOADED_MODULE_H_
#define VELQUOR_TESTS_SUPPORT_LOADED_MODULE_H_

#include <dlfcn.h>

#include <string>

#include "VelquorPlantEmulator.h"

namespace velquor::testing {

class LoadedModule {
 public:
  // Opens path with RTLD_NOW | RTLD_LOCAL. When that fails, or a name is not exported, loaded()
  // is false and error() says why.
  explicit LoadedModule(const char* path) : handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) {
      failure = ::dlerror();
      return;
    }
    set = reinterpret_cast<SetVelquorPlantEmulatorFunction>(find("SetVelquorPlantEmulator"));
    run = reinterpret_cast<RunVelquorPlantEmulatorFunction>(find("RunVelquorPlantEmulator"));
    if (set == nullptr) failure += "SetVelquorPlantEmulator not exported\n";
    if (run == nullptr) failure += "RunVelquorPlantEmulator not exported\n";
  }
  ~LoadedModule() { close(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool loaded() const { return handle != nullptr && set != nullptr && run != nullptr; }
  const std::string& error() const { return failure; }

  // The address of an exported name, or null.
  void* find(const char* name) const { return handle == nullptr ? nullptr : ::dlsym(handle, name); }

  // Closes the module now; false, with error() saying why, when dlclose fails. Closing twice
  // does nothing the second time.
  bool close() {
    if (handle == nullptr) return true;
    const bool closed = ::dlclose(handle) == 0;
    if (!closed) failure = ::dlerror();
    handle = nullptr;
    return closed;
  }

  // Null when not loaded. After close() only a module that stays mapped (ours is linked with
  // -z nodelete) may still be called through them.
  SetVelquorPlantEmulatorFunction set = nullptr;
  RunVelquorPlantEmulatorFunction run = nullptr;

 private:
  void* handle;
  std::string failure;
};

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_SUPPORT_LOADED_MODULE_H_
