#include "emulation/hooks.h"

#include <ctime>
#include <thread>

namespace velquor {

namespace {

std::int64_t systemCalendarSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

void realSleep(std::int32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::unique_ptr<unsigned char[]> newPacketBlock(std::size_t size) {
  // Every byte is written by the encoder, so the block is not zeroed first.
  return std::make_unique_for_overwrite<unsigned char[]>(size);
}

}  // namespace

Hooks defaultHooks() {
  return Hooks{&systemCalendarSeconds, &realSleep, std::chrono::milliseconds(1000),
               &newPacketBlock};
}

Hooks& hooks() {
  static Hooks current = defaultHooks();
  return current;
}

}  // namespace velquor
