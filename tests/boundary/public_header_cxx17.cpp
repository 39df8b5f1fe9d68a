// Built as C++17: a logger on C++17 can include the public header, first and alone, and gets the
// control block and both entry points with the types the module uses.
#include "VelquorPlantEmulator.h"

#include <type_traits>

static_assert(__cplusplus == 201703L, "this check must be compiled as C++17");

static_assert(std::is_same_v<decltype(&SetVelquorPlantEmulator), SetVelquorPlantEmulatorFunction>);
static_assert(std::is_same_v<decltype(&RunVelquorPlantEmulator), RunVelquorPlantEmulatorFunction>);
static_assert(std::is_same_v<decltype(ControlData::state), std::atomic<char>>);
static_assert(std::is_same_v<decltype(ControlData::buffer), std::vector<unsigned char>*>);
static_assert(std::is_same_v<decltype(ControlData::promise), std::promise<int>*>);
