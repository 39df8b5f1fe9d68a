// Bounded waits for threaded tests, the count of the process's threads, whether a mutex is held
// elsewhere, and the message a call throws.
#ifndef VELQUOR_TESTS_SUPPORT_WAITING_H_
#define VELQUOR_TESTS_SUPPORT_WAITING_H_

#include <dirent.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace velquor::testing {

// The deadline of a wait that only guards against a hang: what it waits for comes far sooner at
// any load, so a wait that ends here means it would never have come. It claims nothing about
// speed; a bound on how soon something comes is asserted on its own (wake_up_lateness.h).
constexpr std::chrono::milliseconds kHangGuard = std::chrono::minutes(2);

// Polls condition every millisecond until it holds; false when timeout passes first.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The threads of this process, from the kernel's list. The first thread a process starts may
// bring a helper thread of a sanitizer's runtime with it, so one is started and joined before
// the first count.
inline int threadCount() {
  static const bool helpersStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)helpersStarted;
  DIR* const tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

// True when the mutex is held by another thread (a worker, during its cycle). Must not be
// called by a thread that holds it.
inline bool isHeldElsewhere(std::mutex& mutex) {
  if (!mutex.try_lock()) return true;
  mutex.unlock();
  return false;
}

// The what() of the exception that call throws, or a marker when it throws none.
template <typename Call>
std::string thrownBy(Call call) {
  try {
    call();
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "<nothing thrown>";
}

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_SUPPORT_WAITING_H_
