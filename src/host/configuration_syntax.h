// The host's readers report a text that is not JSON as the module reads it through one exception
// type, with the place the module's reader stops at. Internal to the host-side library.
#ifndef VELQUOR_HOST_CONFIGURATION_SYNTAX_H_
#define VELQUOR_HOST_CONFIGURATION_SYNTAX_H_

#include <optional>
#include <string>
#include <string_view>

#include "config/json_syntax.h"
#include "velquor/plant_description.h"

namespace velquor {

// what: the reader's line; text: the whole text it refused; readerReason: the reader's own
// message, for the position's reason should the text be found valid after all.
inline ConfigurationSyntaxError syntaxError(const std::string& what, std::string_view text,
                                            const std::string& readerReason) {
  const std::optional<SyntaxFault> fault = findSyntaxFault(text);
  if (!fault.has_value()) return ConfigurationSyntaxError(what, 1, 1, readerReason);
  return ConfigurationSyntaxError(what, fault->line, fault->column, fault->reason);
}

}  // namespace velquor

#endif  // VELQUOR_HOST_CONFIGURATION_SYNTAX_H_
