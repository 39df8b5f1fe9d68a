#include "velquor/host_session.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "VelquorPlantEmulator.h"
#include "host/program_paths.h"

namespace velquor {

namespace {

constexpr const char* kModuleFile = "libVelquorPlantEmulator.so";

// How long the consumer waits on the condition variable before it looks at the promise again.
// The worker's last notification comes before it sets the promise, so the wake-up it causes can
// find the promise still empty; a bounded wait turns that into a delay of at most this much.
constexpr std::chrono::milliseconds kEndPollInterval{50};

// An object of this library, whose address tells the loader which file holds the library.
const char kLocationAnchor = 0;

std::string helperDirectory() {
  Dl_info info{};
  if (::dladdr(&kLocationAnchor, &info) == 0 || info.dli_fname == nullptr) return std::string();
  return directoryOf(info.dli_fname);
}

std::string findModule() {
  const std::string programDirectory = executableDirectory();
  const std::string libraryDirectory = helperDirectory();
  for (const std::string& directory : {programDirectory, libraryDirectory}) {
    if (directory.empty()) continue;
    std::string candidate = directory + "/" + kModuleFile;
    if (::access(candidate.c_str(), F_OK) == 0) return candidate;
  }
  throw std::runtime_error(std::string("cannot find ") + kModuleFile + " next to the program (" +
                           programDirectory + ") or next to the host session library (" +
                           libraryDirectory + "); give the module's path");
}

bool hasEnded(const std::future<int>& endSignal) {
  return endSignal.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

struct VELQUOR_HOST_HIDDEN HostSession::Impl {
  std::string libraryPath;
  void* module = nullptr;  // from dlopen; closed by the session's destructor
  SetVelquorPlantEmulatorFunction set = nullptr;
  RunVelquorPlantEmulatorFunction run = nullptr;

  // The block and what it points to. A worker uses them from RunVelquorPlantEmulator until it
  // sets endPromise; until endSignal is ready none of them is reset, reused or destroyed.
  ControlData control;
  std::vector<unsigned char> buffer;  // guarded by control.mutex while a worker runs
  std::promise<int> endPromise;
  std::future<int> endSignal;

  // Set by start() before the consumer begins; read by the consumer alone during the run.
  PacketHandler handler;
  // The consumer's first failure, written by the consumer, read after consumerDone is ready.
  std::exception_ptr handlerFailure;
  std::thread consumer;
  std::promise<void> consumerFinished;  // set by the consumer as its last step
  std::future<void> consumerDone;
  bool running = false;  // the owner's thread only

  void consume();
};

// The consumer thread's body. Holds the mutex except while it waits, so every look at the buffer
// happens between two of the worker's cycles. Only the copy of the packet and the handler can
// throw here; both are caught, recorded for waitForEnd and stop the run, while the loop goes on
// acknowledging until the end. An exception leaving a thread's body would end the process.
void HostSession::Impl::consume() {
  Packet packet;
  {
    std::unique_lock<std::mutex> lock(control.mutex);
    for (;;) {
      // The buffer is tested before every wait: the worker may have placed a packet, and
      // notified, before this thread began to wait.
      if (buffer.empty()) {
        if (hasEnded(endSignal)) break;
        // Woken by the worker's notify_one after it placed a packet or by its notify_all when
        // it ends; no predicate, since the loop tests the buffer and the end after any wake-up.
        control.condition.wait_for(lock, kEndPollInterval);
        continue;
      }
      ++packet.sequence;
      if (handlerFailure == nullptr) {
        try {
          packet.receivedAt = std::chrono::system_clock::now();
          packet.bytes.assign(buffer.begin(), buffer.end());
          handler(packet);
        } catch (...) {
          handlerFailure = std::current_exception();
          control.state.store('s');
        }
      }
      buffer.clear();
      // Wakes the worker, which waits for this acknowledgement before its next cycle.
      control.condition.notify_one();
    }
  }
  consumerFinished.set_value();
}

HostSession::HostSession(const std::string& libraryPath) : impl(std::make_unique<Impl>()) {
  impl->libraryPath = libraryPath.empty() ? findModule() : libraryPath;
  impl->module = ::dlopen(impl->libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (impl->module == nullptr) {
    const char* reason = ::dlerror();
    throw std::runtime_error("cannot load the plant emulator module " + impl->libraryPath + ": " +
                             (reason != nullptr ? reason : "unknown reason"));
  }
  void* const set = ::dlsym(impl->module, "SetVelquorPlantEmulator");
  void* const run = ::dlsym(impl->module, "RunVelquorPlantEmulator");
  if (set == nullptr || run == nullptr) {
    ::dlclose(impl->module);
    throw std::runtime_error(
        "the module " + impl->libraryPath + " does not export " +
        (set == nullptr ? "SetVelquorPlantEmulator" : "RunVelquorPlantEmulator"));
  }
  impl->set = reinterpret_cast<SetVelquorPlantEmulatorFunction>(set);
  impl->run = reinterpret_cast<RunVelquorPlantEmulatorFunction>(run);
  impl->control.state.store('s');  // nothing runs until start()
}

HostSession::~HostSession() {
  if (impl->running) {
    stop();
    // The worker may still touch the block until its promise holds 1; the consumer goes on
    // acknowledging until then and finishes only after it.
    impl->consumerDone.wait();
    impl->consumer.join();
  }
  ::dlclose(impl->module);
}

const std::string& HostSession::getLibraryPath() const { return impl->libraryPath; }

void HostSession::prepare(const std::string& configFileName, std::int32_t plantNumber) {
  impl->set(configFileName, plantNumber);
}

void HostSession::start(PacketHandler onPacket) {
  Impl& s = *impl;
  if (s.running) throw std::logic_error("HostSession::start: the previous run has not ended");
  // Here no worker holds the block: the last one set its promise, or none was ever started.
  s.buffer.clear();
  s.endPromise = std::promise<int>();
  s.endSignal = s.endPromise.get_future();
  s.control.buffer = &s.buffer;
  s.control.promise = &s.endPromise;
  s.control.state.store('r');
  s.handler = std::move(onPacket);
  s.handlerFailure = nullptr;
  s.consumerFinished = std::promise<void>();
  s.consumerDone = s.consumerFinished.get_future();

  try {
    s.run(&s.control);
  } catch (...) {
    s.control.state.store('s');
    throw;  // the module started nothing
  }
  try {
    s.consumer = std::thread([&s] { s.consume(); });
  } catch (...) {
    // A worker runs and no thread of ours can acknowledge its packets: stop it and play the
    // consumer here, without the handler, until it has ended and the block is free again.
    s.handlerFailure = std::current_exception();
    s.control.state.store('s');
    s.consume();
    s.handlerFailure = nullptr;
    throw;
  }
  s.running = true;
}

void HostSession::pause() {
  char expected = 'r';
  impl->control.state.compare_exchange_strong(expected, 'b');
}

void HostSession::resume() {
  char expected = 'b';
  impl->control.state.compare_exchange_strong(expected, 'r');
}

void HostSession::stop() { impl->control.state.store('s'); }

bool HostSession::waitForEnd(std::chrono::milliseconds timeout) {
  Impl& s = *impl;
  if (!s.running) return true;
  if (s.consumerDone.wait_for(timeout) != std::future_status::ready) return false;
  s.consumer.join();
  s.running = false;
  if (s.handlerFailure != nullptr) std::rethrow_exception(std::exchange(s.handlerFailure, nullptr));
  return true;
}

void HostSession::waitForEnd() {
  while (!waitForEnd(std::chrono::hours(1))) {
  }
}

bool HostSession::isRunning() const { return impl->running; }

}  // namespace velquor
