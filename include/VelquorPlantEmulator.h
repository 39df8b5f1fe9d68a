// The contract between a data logger and the plant emulator module.
//
// A logger loads libVelquorPlantEmulator.so, calls SetVelquorPlantEmulator once to name the
// configuration file and the plant, then calls RunVelquorPlantEmulator with a ControlData block
// that it owns. From then on a worker thread of the module places one measurement packet at a
// time in *buffer and the two sides take turns through mutex and condition:
//
//   worker: lock; build; replace *buffer; notify_one; wait (releases the mutex until notified)
//   logger: lock; wait until *buffer is non-empty or state is 's' (test before waiting and after
//           every wake-up); read the packet; clear *buffer; notify; unlock
//
// The logger steers through state ('r' run, 'b' pause, 's' stop), storing it WITHOUT taking the
// mutex: the worker holds the mutex for its whole cycle, pauses included. After storing 's' the
// logger keeps acknowledging packets until *promise holds 1; only then may it destroy the block,
// prepare again or unload the module.
//
// Both entry points report failures by throwing; catch std::exception and read what(). The
// module and the logger exchange standard-library objects, so both must be built against the same
// standard library and share one heap.
//
// This header needs only the standard library and compiles as C++17 and later.
#ifndef VELQUOR_PLANT_EMULATOR_H_
#define VELQUOR_PLANT_EMULATOR_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define VELQUOR_EXPORT __attribute__((visibility("default")))
#else
#define VELQUOR_EXPORT
#endif

// Owned, set up and destroyed by the logger. The module uses exactly these five members, in this
// order; the block, *buffer and *promise must outlive the worker, which touches them for the last
// time when it sets the promise's value.
struct ControlData {
  std::mutex mutex;                      // guards *buffer and the hand-off
  std::condition_variable condition;     // the hand-off signal, both directions
  std::atomic<char> state{'r'};          // written only by the logger, without the mutex
  std::vector<unsigned char>* buffer{};  // receives each packet; the logger empties it
  std::promise<int>* promise{};          // set to 1 when the worker has ended
};

extern "C" {

// Reads configFileName, selects plant plantNumber (1 to 10) and builds its model. Prints progress
// lines and a parsing report on standard output. Throws on failure; what() is one or more lines,
// each ending in '\n'. Runs on the caller's thread; calls must not overlap.
VELQUOR_EXPORT void SetVelquorPlantEmulator(std::string configFileName, std::int32_t plantNumber);

// Checks the block and starts the detached worker over the prepared plant; returns at once.
// Requires a successful preparation, a non-null block and buffer, an empty *buffer and state 'r'.
// Throws on refusal; what() has no line end. Start at most one worker per block; a start over the
// prepared plant while a worker still builds from it is refused ("Emulator already running").
VELQUOR_EXPORT void RunVelquorPlantEmulator(ControlData* control);

}  // extern "C"

// The entry points' types, for a logger that resolves them with dlsym.
using SetVelquorPlantEmulatorFunction = void (*)(std::string, std::int32_t);
using RunVelquorPlantEmulatorFunction = void (*)(ControlData*);

#endif  // VELQUOR_PLANT_EMULATOR_H_
