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
  std::string error;
  if (!file.close(error)) {
    writeErrorLine(moduleName + ": cannot close the capture " + path + ": " + error);
  }
}

bool SentCapture::open(const std::vector<unsigned char>& header, std::string& error) {
  if (!file.open(path, error) || !file.write(header.data(), header.size(), error) ||
      !file.place(error)) {
    file.discard();
    return false;
  }
  return true;
}

void SentCapture::record(PacketBytes packet) noexcept {
  if (broken) return;
  std::string error;
  try {
    const std::vector<unsigned char> bytes = encodeCaptureRecord(
        toCaptureTime(std::chrono::system_clock::now()), packet.data(), packet.size());
    if (file.write(bytes.data(), bytes.size(), error)) {
      ++packets;
      return;
    }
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

bool CaptureRuns::prepare(std::int32_t plantNumber, const PlantDescription& description,
                          std::string& error) {
  clear();
  const char* const value = std::getenv(kCaptureVariable);
  if (value == nullptr) return true;
  if (*value == '\0') {
    error = std::string(kCaptureVariable) + " is '': it names no file";
    return false;
  }
  pattern = absolutePath(value);
  plant = plantNumber;
  header = encodeCaptureHeader(plantNumber, description);
  prepared = openFor(runs + 1, error);
  if (prepared == nullptr) {
    clear();
    return false;
  }
  return true;
}

std::unique_ptr<SentCapture> CaptureRuns::takeForRun() {
  if (pattern.empty()) {
    ++runs;
    return nullptr;
  }
  std::unique_ptr<SentCapture> capture = std::move(prepared);
  if (capture == nullptr) {
    std::string error;
    capture = openFor(runs + 1, error);
    if (capture == nullptr) throw std::runtime_error(error);
  }
  ++runs;
  captured.emplace(capture->getPath(), capture->getRun());
  return capture;
}

void CaptureRuns::clear() {
  pattern.clear();
  header.clear();
  header.shrink_to_fit();
  prepared.reset();
}

std::unique_ptr<SentCapture> CaptureRuns::openFor(std::uint64_t run, std::string& error) const {
  const std::string path = replaceAll(replaceAll(pattern, kPlantPlaceholder, std::to_string(plant)),
                                      kRunPlaceholder, std::to_string(run));
  if (const auto earlier = captured.find(path); earlier != captured.end()) {
    error = std::string(kCaptureVariable) + " names " + path + " for run " + std::to_string(run) +
            ", which would replace the capture of run " + std::to_string(earlier->second) +
            "; add {run} to the name to keep each run's";
    return nullptr;
  }
  auto capture = std::make_unique<SentCapture>(moduleName, path, run);
  std::string reason;
  if (!capture->open(header, reason)) {
    error = std::string(kCaptureVariable) + ": cannot write " + path + ": " + reason;
    return nullptr;
  }
  return capture;
}

PlantDescription describeConfiguredPlant(const std::string& fileName, std::int32_t plantNumber) {
  std::ifstream file(fileName, std::ios::binary | std::ios::ate);
  const std::streamoff size = file.tellg();
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  file.seekg(0);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!file.good() || size < 0) {
    throw std::runtime_error(fileName + ": cannot be read again for the capture's header");
  }
  ConfigurationModel model;
  if (!readConfiguration(text, model, static_cast<std::size_t>(plantNumber - 1)) ||
      model.descriptions.empty()) {
    throw std::runtime_error(fileName + ": changed since it was read; no description of plant " +
                             std::to_string(plantNumber) + " for the capture's header");
  }
  return PlantDescriptionTables::fromModel(model, model.descriptions.front());
}

}  // namespace velquor
