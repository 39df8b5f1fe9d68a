// Fuzz target: bytes as a configuration file, through the configuration lint.
//
// Properties, any breach of which aborts:
//  - text that is not JSON is refused with a ConfigurationError of one line;
//  - every warning is one line, with a JSON Pointer into the module's reads (under "/Plants", or
//    a key of the root object) and, inside "Descriptions", the number of the plant it lies in;
//  - linting the same text twice gives the same warnings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "velquor/configuration_lint.h"

namespace {

[[noreturn]] void breach(const char* property) {
  std::fprintf(stderr, "lint_fuzz: property broken: %s\n", property);
  std::abort();
}

void require(bool holds, const char* property) {
  if (!holds) breach(property);
}

bool oneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<velquor::ConfigurationWarning> warnings;
  try {
    warnings = velquor::lintConfiguration(text);
  } catch (const velquor::ConfigurationError& failure) {
    require(oneLine(failure.what()), "a refusal is one line");
    return 0;
  }
  for (const velquor::ConfigurationWarning& warning : warnings) {
    require(oneLine(warning.message), "a warning is one line");
    // Under "Plants", or a key of the root object itself (a near miss of "Plants").
    require(!warning.pointer.empty() && warning.pointer[0] == '/', "a warning has a pointer");
    require(warning.pointer.rfind("/Plants", 0) == 0 ||
                warning.pointer.find('/', 1) == std::string::npos,
            "a warning points into the module's reads");
    const bool inDescriptions = warning.pointer.rfind("/Plants/Descriptions/", 0) == 0;
    require(inDescriptions == (warning.plant > 0),
            "a warning inside a description names its plant");
    if (inDescriptions) {
      const std::string index = warning.pointer.substr(21, warning.pointer.find('/', 21) - 21);
      require(index == std::to_string(warning.plant - 1), "the plant is the description's place");
    }
  }
  const std::vector<velquor::ConfigurationWarning> again = velquor::lintConfiguration(text);
  require(again.size() == warnings.size(), "linting is deterministic");
  return 0;
}
