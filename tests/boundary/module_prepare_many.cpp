// A logger that prepares many times, failures included, and unloads the module: the program a
// leak checker runs (valgrind --leak-check=full module_prepare_many). No worker runs, so each
// controller made here is freed when the next preparation replaces it, and the last at process
// detach, which for a module linked with -z nodelete comes at process exit. Exits with 1 when a
// call does not end as expected.
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "VelquorPlantEmulator.h"
#include "support/loaded_module.h"
#include "support/temp_file.h"
#include "support/waiting.h"

namespace {

struct Call {
  std::string file;
  std::int32_t plantNumber;
  std::string message;  // what the call throws; "<nothing thrown>" for a successful preparation
};

}  // namespace

// An exception out of here (a temporary file that cannot be made) ends the program abnormally,
// which CTest reports as the failure it is.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main() {
  velquor::testing::LoadedModule module(VELQUOR_MODULE_PATH);
  if (!module.loaded()) {
    std::cerr << module.error() << '\n';
    return 1;
  }

  // A plant whose parse fails after the Plant was made, and a file that does not parse.
  const velquor::testing::TempFile noChannels(
      R"({"Plants": {"Number of plants": 1, "Descriptions": [{"Name": "Empty"}]}})");
  const velquor::testing::TempFile broken(R"({"Plants": {"Number of plants": 1,)");
  const std::string example = VELQUOR_EXAMPLE_CONFIG;
  const Call calls[] = {
      {example, 1, "<nothing thrown>"},
      {example, 2, "<nothing thrown>"},
      {example, 0, "Error: the plant number 0 is illegal\n"},
      {"/nonexistent-velquor-folder/plants.json", 1,
       "Fatal error: unable to open configuration file VelquorPlants.txt\n"
       "This file must be in the same folder with the logger\n"},
      {"/proc/self/status", 1, "Fatal error: configuration file VelquorPlants.txt is corrupted\n"},
      {broken.path(), 1, "Fatal error: parsing of configuration file VelquorPlants.txt failed\n"},
      {example, 4, "Command line error: the plant number is illegal\n"},
      {noChannels.path(), 1, "Fatal error: parsing of Empty failed\n"},
      {example, 3, "<nothing thrown>"},
      {noChannels.path(), 1, "Fatal error: parsing of Empty failed\n"},
  };

  // The progress lines and reports are not this program's concern.
  std::ostringstream discarded;
  std::streambuf* const saved = std::cout.rdbuf(discarded.rdbuf());
  int failures = 0;
  for (const Call& call : calls) {
    const std::string message =
        velquor::testing::thrownBy([&] { module.set(call.file, call.plantNumber); });
    if (message != call.message) {
      std::cerr << "plant " << call.plantNumber << " of " << call.file << ": expected \""
                << call.message << "\", got \"" << message << "\"\n";
      ++failures;
    }
  }
  std::cout.rdbuf(saved);

  if (!module.close()) {
    std::cerr << module.error() << '\n';
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
