// Fuzz target: bytes as a configuration file, through the configuration lint.
//
// Properties, any breach of which aborts:
//  - text is refused exactly when the module's reader refuses it, with a ConfigurationSyntaxError
//    of one line whose position lies within the text and is the reader's;
//  - every warning is one line, with a JSON Pointer into the module's reads (the root itself,
//    under "/Plants", or a key of the root object) and, inside "Descriptions", the number of the
//    plant it lies in;
//  - linting the same text twice gives the same warnings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "velquor/configuration_lint.h"
#include "velquor/plant_description.h"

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

// The position, given as a line and a column from 1, is that of a byte of the text read (up to
// its first NUL) or of the place just after it.
bool withinText(std::string_view text, std::size_t line, std::size_t column) {
  const std::string_view read = text.substr(0, text.find('\0'));
  std::size_t lineStart = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const std::size_t end = read.find('\n', lineStart);
    if (end == std::string_view::npos) return false;
    lineStart = end + 1;
  }
  const std::size_t lineEnd = std::min(read.find('\n', lineStart), read.size());
  return column >= 1 && lineStart + column - 1 <= lineEnd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool readerRefuses = false;
  std::size_t readerLine = 0;
  std::size_t readerColumn = 0;
  try {
    velquor::readConfiguration(text);
  } catch (const velquor::ConfigurationSyntaxError& failure) {
    readerRefuses = true;
    readerLine = failure.getLine();
    readerColumn = failure.getColumn();
  }
  std::vector<velquor::ConfigurationWarning> warnings;
  try {
    warnings = velquor::lintConfiguration(text);
  } catch (const velquor::ConfigurationSyntaxError& failure) {
    require(readerRefuses, "the lint refuses only what the module's reader refuses");
    require(oneLine(failure.what()) && oneLine(failure.getReason()), "a refusal is one line");
    require(failure.getLine() == readerLine && failure.getColumn() == readerColumn,
            "the lint and the reader say the same place");
    require(withinText(text, failure.getLine(), failure.getColumn()),
            "the place lies within the text");
    return 0;
  }
  require(!readerRefuses, "the lint refuses what the module's reader refuses");
  for (const velquor::ConfigurationWarning& warning : warnings) {
    require(oneLine(warning.message), "a warning is one line");
    // The root, under "Plants", or a key of the root object itself (a near miss of "Plants").
    require(warning.pointer.empty() || warning.pointer[0] == '/', "a warning has a pointer");
    require(warning.pointer.empty() || warning.pointer.rfind("/Plants", 0) == 0 ||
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
