// ConfigurationReader: reads a configuration text into a ConfigurationModel as it arrives, in
// pieces of any size, through the JSON library's event parser. It builds no JSON tree and keeps
// no copy of the text: every piece goes to the parser as it comes, a string or number is copied
// only when the model keeps it, and only when it spans two pieces is it gathered first. So a
// piece may end anywhere, and the model does not depend on where. The model's channel and point
// tables arrive at finish(), exactly sized.
//
// The text is standard JSON: no comments, no trailing commas, only space, tab, CR and LF around
// the root, no byte-order mark. A value that lies inside more than 200 nested arrays or objects
// (the root counted) fails the read, so 201 nested empty containers pass. The text ends at its
// first NUL. Strings are byte strings: bytes that are not valid UTF-8 are kept as they are.
// An integer keeps its exact value; any other number reads from its own text as the C library's
// strtod reads it: the nearest double, infinity beyond the largest and zero below half the
// smallest, each with the number's sign. An exponent beyond the 32-bit range and an escaped
// lone UTF-16 surrogate fail the read.
//
// What the model holds after a failed read is unspecified; the verdict comes only from finish(),
// after the whole text, so that a caller can decide on the order of its own failures. One thread
// at a time; no Boost type or exception leaves the reader (an allocation failure propagates).
#ifndef VELQUOR_CONFIG_CONFIGURATION_READER_H_
#define VELQUOR_CONFIG_CONFIGURATION_READER_H_

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "config/configuration_model.h"

namespace velquor {

// A JSON number's value from its text, as the C library's strtod reads it: the nearest double
// (ties to even), infinity of the number's sign beyond the largest double, and zero of its sign
// below half the smallest subnormal. Precondition: text is a number as JSON writes one. The
// readers of recordings read their numbers with it too.
double numberFromText(std::string_view text);

class ConfigurationReader {
 public:
  // keptDescription: the entry of "Descriptions" whose channels and points the model keeps.
  static constexpr std::size_t kEveryDescription = std::numeric_limits<std::size_t>::max();

  // What the root value is: a whole configuration file, or one plant description on its own
  // (kept as the model's only description, with index 0).
  enum class Root { configuration, description };

  // model must outlive the reader; it is cleared first.
  ConfigurationReader(ConfigurationModel& model, std::size_t keptDescription,
                      Root root = Root::configuration);
  ~ConfigurationReader();
  ConfigurationReader(const ConfigurationReader&) = delete;
  ConfigurationReader& operator=(const ConfigurationReader&) = delete;

  // The next bytes of the text. After a NUL, or after the read has failed, bytes are ignored.
  void feed(const char* data, std::size_t size);
  // Ends the text; true when it was one valid JSON value. Called once, after the last feed().
  bool finish();
  // The same, with the text's last bytes as its final piece: a whole text given here reads
  // exactly as the JSON library reads it in one buffer, messages included (pieces can change a
  // message, never a verdict or a value).
  bool finish(std::string_view last);
  // After a failed finish(): the parser's message, never empty.
  const std::string& getError() const;

 private:
  class Parser;
  std::unique_ptr<Parser> parser;
};

// A whole text through one reader. On failure error, when given, receives getError().
bool readConfiguration(std::string_view text, ConfigurationModel& model,
                       std::size_t keptDescription,
                       ConfigurationReader::Root root = ConfigurationReader::Root::configuration,
                       std::string* error = nullptr);

}  // namespace velquor

#endif  // VELQUOR_CONFIG_CONFIGURATION_READER_H_
