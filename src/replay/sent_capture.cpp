/*
 * Records the packets of each run in a capture file whose name comes from an environment variable.
 * Preparing a plant fixes the name pattern and the header and opens the coming run's file early,
 * so a bad setting fails there and not at the start. Starting a run takes that file, or opens a
 * new one by the same rules, and notes its path so that no later run can replace it. The run then
 * appends to its file until a write fails.
 */
#include "replay/sent_capture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "config/configuration_model.h"
#include "config/configuration_reader.h"
#include "host/plant_description_tables.h"
#include "host/text.h"
#include "velquor/capture.h"

namespace velquor {

namespace {

constexpr std::string_view kPlantPlaceholder = "{plant}";
constexpr std::string_view kRunPlaceholder = "{run}";

// One whole line on standard error, in one write, so that lines of other threads do not cut it.
void writeErrorLine(const std::string& line) noexcept {
  try {
    const std::string text = line + '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // No memory for the line: it is lost, the run goes on.
  }
}

}  // namespace

SentCapture::~SentCapture() {
  if (const Status closed = file.close(); !closed.ok()) {
    writeErrorLine(moduleName + ": cannot close the capture " + path + ": " +
                   closed.getFailure().text);
  }
}

Status SentCapture::open(const std::vector<unsigned char>& header) {
  Status done = file.open(path);
  // Each step runs only if the one before succeeded, so the first failure is the one returned, and
  // the file gets its final name only with the header written.
  if (done.ok()) done = file.write(header.data(), header.size());
  if (done.ok()) done = file.place();
  if (!done.ok()) file.discard();
  return done;
}

void SentCapture::record(PacketBytes packet) noexcept {
  // A failed write may have left part of a record, so nothing may follow it.
  if (broken) return;
  std::string error;
  try {
    const std::vector<unsigned char> bytes = encodeCaptureRecord(
        toCaptureTime(std::chrono::system_clock::now()), packet.data(), packet.size());
    const Status written = file.write(bytes.data(), bytes.size());
    if (written.ok()) {
      ++packets;
      return;
    }
    error = written.getFailure().text;
  } catch (const std::bad_alloc&) {
    error = "not enough memory for the record";
  }
  broken = true;
  try {
    writeErrorLine(moduleName + ": cannot write the capture " + path + " at packet " +
                   std::to_string(packets + 1) + " of run " + std::to_string(run) + ": " + error +
                   "; it holds the " + plural(packets, "packet") + " before");
  } catch (...) {
    // No memory for the line: it is lost, the run goes on.
  }
}

Status CaptureRuns::prepare(std::int32_t plantNumber, const PlantDescription& description) {
  // Clearing first means the early returns below leave the pattern empty, which takeForRun() reads
  // as no capture.
  clear();
  const char* const value = std::getenv(kCaptureVariable);
  if (value == nullptr) return {};
  if (*value == '\0') return fail(std::string(kCaptureVariable) + " is '': it names no file");
  pattern = absolutePath(value);
  plant = plantNumber;
  header = encodeCaptureHeader(plantNumber, description);
  // Only takeForRun() advances runs: with two runs started, preparing twice opens run 3's file
  // both times.
  Result<std::unique_ptr<SentCapture>> opened = openFor(runs + 1);
  if (!opened.ok()) {
    clear();
    return opened.getFailure();
  }
  prepared = std::move(opened.getValue());
  return {};
}

std::unique_ptr<SentCapture> CaptureRuns::takeForRun() {
  // Runs without a capture count too, so after two of them the next captured run is number 3.
  if (pattern.empty()) {
    ++runs;
    return nullptr;
  }
  std::unique_ptr<SentCapture> capture = std::move(prepared);
  // Null here means an earlier run already took the prepared file.
  if (capture == nullptr) {
    Result<std::unique_ptr<SentCapture>> opened = openFor(runs + 1);
    if (!opened.ok()) throw std::runtime_error(opened.getFailure().text);
    capture = std::move(opened.getValue());
  }
  ++runs;
  captured.emplace(capture->getPath(), capture->getRun());
  return capture;
}

void CaptureRuns::clear() {
  pattern.clear();
  header.clear();
  // clear() alone would keep the header's memory allocated.
  header.shrink_to_fit();
  prepared.reset();
}

Result<std::unique_ptr<SentCapture>> CaptureRuns::openFor(std::uint64_t run) const {
  // With plant 2 and run 3, "/tmp/p{plant}-r{run}" becomes "/tmp/p2-r3".
  const std::string path = replaceAll(replaceAll(pattern, kPlantPlaceholder, std::to_string(plant)),
                                      kRunPlaceholder, std::to_string(run));
  // Checked before opening, so a refusal leaves the earlier capture untouched.
  if (const auto earlier = captured.find(path); earlier != captured.end()) {
    return fail(std::string(kCaptureVariable) + " names " + path + " for run " +
                std::to_string(run) + ", which would replace the capture of run " +
                std::to_string(earlier->second) + "; add {run} to the name to keep each run's");
  }
  auto capture = std::make_unique<SentCapture>(moduleName, path, run);
  if (const Status opened = capture->open(header); !opened.ok()) {
    return fail(std::string(kCaptureVariable) + ": cannot write " + path + ": " +
                opened.getFailure().text);
  }
  return Result<std::unique_ptr<SentCapture>>(std::move(capture));
}

PlantDescription describeConfiguredPlant(const std::string& fileName, std::int32_t plantNumber) {
  // Opened at the end so that tellg() gives the size; a failed open gives -1, which is refused
  // below.
  std::ifstream file(fileName, std::ios::binary | std::ios::ate);
  const std::streamoff size = file.tellg();
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  file.seekg(0);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!file.good() || size < 0) {
    throw std::runtime_error(fileName + ": cannot be read again for the capture's header");
  }
  ConfigurationModel model;
  // The reader's index starts at 0, so plant 3 passes 2; plantNumber must be at least 1, or the
  // cast wraps to a huge index.
  if (!readConfiguration(text, model, static_cast<std::size_t>(plantNumber - 1)) ||
      model.descriptions.empty()) {
    throw std::runtime_error(fileName + ": changed since it was read; no description of plant " +
                             std::to_string(plantNumber) + " for the capture's header");
  }
  return PlantDescriptionTables::fromModel(model, model.descriptions.front());
}

}  // namespace velquor
