// Hooks: the emulation's few contacts with time and memory, gathered so that tests can replace
// them. The shipped module never changes them; they are internal (hidden, not exported, no
// setting). Tests that change them do so while no worker runs, and put them back with
// ScopedHooks.
#ifndef VELQUOR_EMULATION_HOOKS_H_
#define VELQUOR_EMULATION_HOOKS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velquor {

struct Hooks {
  // Calendar time in whole seconds since 1970 (UTC); seeds the random engines.
  std::int64_t (*calendarSeconds)();
  // Sleeps the worker's random waits (0 to 3000 ms).
  void (*sleepMilliseconds)(std::int32_t milliseconds);
  // How long the pause task sleeps between two looks at the state.
  std::chrono::milliseconds pausePollInterval;
  // Obtains one packet block of exactly size bytes; throws std::bad_alloc on failure.
  std::unique_ptr<unsigned char[]> (*allocatePacket)(std::size_t size);
};

// The hooks in force. Read by the worker thread and by generation.
Hooks& hooks();

// The shipped behaviour: the system clock, real sleeps, 1000 ms polls, operator new[].
Hooks defaultHooks();

// Installs replacement hooks for a scope and restores the previous ones at its end.
class ScopedHooks {
 public:
  explicit ScopedHooks(const Hooks& replacement) : saved(hooks()) { hooks() = replacement; }
  ~ScopedHooks() { hooks() = saved; }
  ScopedHooks(const ScopedHooks&) = delete;
  ScopedHooks& operator=(const ScopedHooks&) = delete;

 private:
  const Hooks saved;
};

}  // namespace velquor

#endif  // VELQUOR_EMULATION_HOOKS_H_
