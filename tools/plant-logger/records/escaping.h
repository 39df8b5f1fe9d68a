// How plant-logger writes a text of the configuration (a plant, channel, point or type name) in
// each record format. Names are byte strings: the module keeps whatever bytes the file holds,
// NUL, control bytes and bytes that are no UTF-8 included, and each format must survive them.
//
//   JSON Lines  jsonString (host/escaping.h, which the checking module's report shares) escapes
//               what JSON requires and turns every byte that is no part of valid UTF-8 into
//               U+FFFD; a record then adds hexBytes (host/text.h) of the exact bytes.
//   CSV         csvField quotes as RFC 4180 says: a field holding a quote, a comma, CR or LF.
//   XML         xmlText (host/escaping.h), for verify's JUnit report.
//   table       visibleText spells every control character and invalid byte as a backslash
//               escape, so a name is one line on the screen; displayWidth counts the columns a
//               terminal gives it (two for wide characters, none for combining marks).
//
// The functions keep no state; any thread may call them.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_ESCAPING_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_ESCAPING_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "host/escaping.h"
#include "host/text.h"

namespace velquor::logger {

std::string csvField(std::string_view text);

// text with \n, \r, \t, \\, \xHH (other control bytes, DEL and bytes that are no UTF-8) and
// \uHHHH (C1 controls, line and paragraph separators, direction marks and overrides, and code
// points a terminal cannot show).
std::string visibleText(std::string_view text);

// Terminal columns of a visibleText result.
std::size_t displayWidth(std::string_view visible);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_ESCAPING_H_
