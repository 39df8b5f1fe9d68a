// Preparing a configuration, against parsing its text with Boost.JSON alone.
//
// Prepare/<layout>/<MB> runs Controller::prepare() on generated one-plant configurations of about
// 1, 50 and 64 MB (20-point channels, all eleven kinds) in each layout of generated_config.h
// (pretty, compact, digits), read from a temporary file, with standard output sent to a null
// sink. It is what a logger waits for in SetVelquorPlantEmulator, and the largest piece of memory
// the module holds. RawParse/<layout>/<MB> parses the same text, already in memory, with
// boost::json::parse into a monotonic arena (the fastest way Boost.JSON offers), so the ratio
// shows what reading the file, the copies, the plant model and its report cost against building
// a tree.
// Prepare also parses the text so in every iteration, beside its own timed preparation, and
// reports the ratio of the two (vs_raw_parse), which a busy machine moves far less than the
// ratio of two benchmarks run at different moments.
// Destroying the controller or the tree is not timed, and after it the heap is trimmed (also
// untimed), so that every timed run starts from the same heap instead of paying for merging the
// previous run's millions of freed blocks.
//
// Memory comes from one counted run before the timed ones, through a counting allocator: every
// operator new and delete of the process is replaced and, while counting is on, adds or subtracts
// the usable size of its block. The figures are live heap bytes as malloc hands them out (without
// malloc's own headers, stacks or code; an arena block counts whole, touched or not), as
// multiples of the file size:
//   peak_x      the highest live heap during prepare(), whatever it held at that moment
//   retained_x  what the prepared controller keeps: the plant and what is left of the model
//   plant_x     the plant alone, built from a model read from the text in memory
//   rss_peak_x  the growth of the peak resident size during prepare() (VmHWM, reset through
//               /proc/self/clear_refs): pages really touched, a lower bound, since freed memory
//               that is still resident may be reused; -1 when the kernel does not offer it
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "config/configuration_reader.h"
#include "config/controller.h"
#include "config/plant.h"
#include "generated_config.h"
#include "support/temp_file.h"

namespace {

// Counting is switched on only for the untimed memory runs, so that the timed runs pay nothing
// for it. A block allocated while it was off and freed while it is on would be subtracted
// without having been added; the memory runs free only what they allocated.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void* countedAllocate(std::size_t size, std::size_t alignment) {
  if (size == 0) size = 1;
  void* block = alignment <= alignof(std::max_align_t)
                    ? std::malloc(size)
                    : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (block == nullptr || !counting.load(std::memory_order_relaxed)) return block;
  const auto bytes = static_cast<std::int64_t>(malloc_usable_size(block));
  const std::int64_t now = liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return block;
}

void* countedAllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = countedAllocate(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void countedRelease(void* block) noexcept {
  if (block == nullptr) return;
  if (counting.load(std::memory_order_relaxed)) {
    liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)),
                        std::memory_order_relaxed);
  }
  std::free(block);
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) { return countedAllocateOrThrow(size, kPlain); }
void* operator new[](std::size_t size) { return countedAllocateOrThrow(size, kPlain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return countedAllocate(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return countedAllocate(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return countedAllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return countedAllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return countedAllocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return countedAllocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept { countedRelease(block); }
void operator delete[](void* block) noexcept { countedRelease(block); }
void operator delete(void* block, std::size_t) noexcept { countedRelease(block); }
void operator delete[](void* block, std::size_t) noexcept { countedRelease(block); }
void operator delete(void* block, std::align_val_t) noexcept { countedRelease(block); }
void operator delete[](void* block, std::align_val_t) noexcept { countedRelease(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { countedRelease(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  countedRelease(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { countedRelease(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { countedRelease(block); }

namespace velquor::bench {
namespace {

std::int64_t live() { return liveBytes.load(std::memory_order_relaxed); }

// Counting on for its lifetime, with the peak restarted from the live size at its start.
class CountedRun {
 public:
  CountedRun() {
    counting.store(true);
    base = live();
    peakBytes.store(base);
  }
  ~CountedRun() { counting.store(false); }
  CountedRun(const CountedRun&) = delete;
  CountedRun& operator=(const CountedRun&) = delete;

  std::int64_t grown() const { return live() - base; }
  std::int64_t peak() const { return peakBytes.load() - base; }

 private:
  std::int64_t base = 0;
};

// A kB figure of /proc/self/status ("VmRSS", "VmHWM"); -1 when missing.
std::int64_t statusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      return std::stoll(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// Resets the peak resident size to the present one; false when the kernel refuses.
bool resetResidentPeak() {
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5";
  clearRefs.flush();
  return clearRefs.good();
}

// A generated configuration of about megabytes MB in a layout, in memory and in a temporary file;
// made once per layout and size, and removed when the process ends.
struct ConfigFile {
  ConfigFile(Layout layout, std::int64_t megabytes)
      : text(plantConfigOfSize(static_cast<std::size_t>(megabytes) * 1000 * 1000, layout)),
        file(text),
        path(file.path()) {}

  const std::string text;
  const velquor::testing::TempFile file;
  const std::string& path;  // file's
};

const ConfigFile& configFile(Layout layout, std::int64_t megabytes) {
  static std::map<std::pair<Layout, std::int64_t>, std::unique_ptr<ConfigFile>> files;
  auto& slot = files[{layout, megabytes}];
  if (!slot) slot = std::make_unique<ConfigFile>(layout, megabytes);
  return *slot;
}

struct PreparationMemory {
  std::int64_t peak = 0;
  std::int64_t retained = 0;
  std::int64_t plant = 0;
  std::int64_t residentPeakKb = -1;
};

PreparationMemory measurePreparation(const ConfigFile& file) {
  PreparationMemory memory;
  ::malloc_trim(0);
  {
    const bool resident = resetResidentPeak();
    const std::int64_t residentBefore = statusKb("VmRSS");
    const CountedRun run;
    auto controller = std::make_unique<Controller>(file.path, 0);
    if (!controller->prepare()) throw std::runtime_error("generated configuration refused");
    memory.retained = run.grown();
    memory.peak = run.peak();
    if (resident && residentBefore >= 0) memory.residentPeakKb = statusKb("VmHWM") - residentBefore;
  }
  ::malloc_trim(0);
  const CountedRun run;
  {
    auto model = std::make_unique<ConfigurationModel>();
    if (!readConfiguration(file.text, *model, 0)) {
      throw std::runtime_error("generated configuration does not parse");
    }
    Plant plant(*model);
    if (!plant.parse()) throw std::runtime_error("generated plant refused");
    model.reset();
    memory.plant = run.grown();
  }
  return memory;
}

double ratio(double bytes, std::size_t file) { return bytes / static_cast<double>(file); }

void reportFile(benchmark::State& state, const ConfigFile& file) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.text.size()));
  state.counters["file_MB"] = static_cast<double>(file.text.size()) / 1e6;
}

boost::json::value rawParse(boost::json::string_view text, boost::json::error_code& code) {
  return boost::json::parse(text, code,
                            boost::json::make_shared_resource<boost::json::monotonic_resource>());
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration prepares the file (the time reported) and then parses the same text as
// RawParse does, timed on its own: the two share the machine's state from one moment to the
// next, so that their ratio (vs_raw_parse) holds on a busy machine too.
void Prepare(benchmark::State& state, Layout layout) {
  const ConfigFile& file = configFile(layout, state.range(0));
  const boost::json::string_view text(file.text.data(), file.text.size());
  const SilenceStdout silence;
  const PreparationMemory memory = measurePreparation(file);
  ::malloc_trim(0);

  double prepareSeconds = 0.0;
  double rawSeconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto controller = std::make_unique<Controller>(file.path, 0);
    if (!controller->prepare()) {
      state.SkipWithError("generated configuration refused");
      break;
    }
    benchmark::DoNotOptimize(controller->getPlant());
    const double prepared = secondsSince(start);
    state.SetIterationTime(prepared);
    prepareSeconds += prepared;
    controller.reset();
    ::malloc_trim(0);

    const auto rawStart = std::chrono::steady_clock::now();
    boost::json::error_code code;
    auto root = std::make_unique<boost::json::value>(rawParse(text, code));
    benchmark::DoNotOptimize(root.get());
    rawSeconds += secondsSince(rawStart);
    root.reset();
    ::malloc_trim(0);
  }

  const std::size_t size = file.text.size();
  reportFile(state, file);
  state.counters["raw_parse_ms"] =
      rawSeconds * 1e3 / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["vs_raw_parse"] = rawSeconds > 0.0 ? prepareSeconds / rawSeconds : 0.0;
  state.counters["peak_x"] = ratio(static_cast<double>(memory.peak), size);
  state.counters["retained_x"] = ratio(static_cast<double>(memory.retained), size);
  state.counters["plant_x"] = ratio(static_cast<double>(memory.plant), size);
  state.counters["rss_peak_x"] =
      memory.residentPeakKb < 0 ? -1.0
                                : ratio(static_cast<double>(memory.residentPeakKb) * 1024, size);
}

void RawParse(benchmark::State& state, Layout layout) {
  const ConfigFile& file = configFile(layout, state.range(0));
  const boost::json::string_view text(file.text.data(), file.text.size());
  std::int64_t peak = 0;
  ::malloc_trim(0);
  {
    const CountedRun run;
    boost::json::error_code code;
    const boost::json::value root = rawParse(text, code);
    peak = run.peak();
  }
  ::malloc_trim(0);

  for (auto _ : state) {
    boost::json::error_code code;
    auto root = std::make_unique<boost::json::value>(rawParse(text, code));
    if (code) {
      state.SkipWithError("generated configuration does not parse");
      break;
    }
    benchmark::DoNotOptimize(root.get());
    state.PauseTiming();
    root.reset();
    ::malloc_trim(0);
    state.ResumeTiming();
  }

  reportFile(state, file);
  state.counters["peak_x"] = ratio(static_cast<double>(peak), file.text.size());
}

// Prepare/<layout>/<MB> and RawParse/<layout>/<MB>, for every layout.
const bool registered = [] {
  for (const Layout layout : kLayouts) {
    const std::string name = layoutName(layout);
    benchmark::RegisterBenchmark(("Prepare/" + name).c_str(), Prepare, layout)
        ->Arg(1)
        ->Arg(50)
        ->Arg(64)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("RawParse/" + name).c_str(), RawParse, layout)
        ->Arg(1)
        ->Arg(50)
        ->Arg(64)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace velquor::bench

BENCHMARK_MAIN();
