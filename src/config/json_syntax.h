// The JSON a configuration file is written in, as every reader of it parses it (the module's
// reader, the host's description reader and its lint), and where and why a text is no such JSON.
//
// Standard JSON: no comments, no trailing commas, only space, tab, CR and LF around the root, no
// byte-order mark; the text ends at its first NUL; strings are byte strings (bytes that are no
// valid UTF-8 are kept); a value that lies inside more than kMaxNesting nested arrays or objects
// (the root counted) fails the read, so an empty container may lie one level deeper.
//
// Boost.JSON's options appear here so that the readers share them; Boost stays behind src/config
// and the host's readers. Pure functions; any thread.
#ifndef VELQUOR_CONFIG_JSON_SYNTAX_H_
#define VELQUOR_CONFIG_JSON_SYNTAX_H_

#include <boost/json/parse_options.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velquor {

// Deepest nesting of arrays and objects around a value that a read accepts.
constexpr std::size_t kMaxNesting = 200;

// The parser's options for the rules above. Its own depth limit lies one level beyond the rule,
// which each reader's handler enforces: the innermost container may lie that deep if it stays
// empty.
boost::json::parse_options configurationParseOptions();

// The text a reader reads: up to its first NUL.
constexpr std::string_view textBeforeNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

struct SyntaxFault {
  std::size_t offset = 0;  // of the byte at which the text stops being such JSON
  std::size_t line = 1;    // of that byte, from 1
  std::size_t column = 1;  // from 1, counted in bytes
  std::string reason;      // one line, what is found there: "text after the root value", ...
};

// Where text stops being JSON as the configuration's readers accept it: the first byte a reader
// cannot go on with (for a text that ends too early, the place just after its last value byte),
// found by reading the text again a piece and then a byte at a time. None for text the readers
// accept. Costs about two reads of the text.
std::optional<SyntaxFault> findSyntaxFault(std::string_view whole);

}  // namespace velquor

#endif  // VELQUOR_CONFIG_JSON_SYNTAX_H_
