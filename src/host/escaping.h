// How a text of ours (a configuration's name, a message that quotes one) is written into each
// format that carries it, so that a checking module's report, a recording check's report and a
// logger's records of the same name agree byte for byte. Names are byte strings: the module keeps
// whatever bytes a file holds, NUL, control bytes and bytes that are no UTF-8 included, and each
// format must survive them.
//
//   JSON   jsonString keeps valid UTF-8 as it is; every byte that starts no well-formed sequence
//          (host/text.h, utf8StepAt) becomes one U+FFFD, so the result is valid UTF-8 whatever
//          the input held. A logger's record then adds hexBytes (host/text.h) of the exact bytes.
//   XML    xmlText, for JUnit reports.
//   CSV    csvField quotes as RFC 4180 says: a field holding a quote, a comma, CR or LF.
//   table  visibleText spells every control character and invalid byte as a backslash escape,
//          so a name is one line on the screen; displayWidth counts the columns a terminal gives
//          it (two for wide characters, none for combining marks).
//
// Internal to the host side (velquor_host_util). Pure functions, safe from any thread.
#ifndef VELQUOR_HOST_ESCAPING_H_
#define VELQUOR_HOST_ESCAPING_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace velquor {

// The quoted JSON string literal for text: the quote, the backslash and every control character
// escaped (\n, \r, \t, else \u00XX).
std::string jsonString(std::string_view text);

// text as XML 1.0 character data or an attribute's value between either quote: &, <, >, " and '
// as entities; tab, line feed and carriage return as character references, so that an attribute
// keeps them and a carriage return is not read as a line feed; and every byte that XML cannot
// carry (the other control bytes, bytes of no well-formed UTF-8, U+FFFE and U+FFFF) as U+FFFD,
// one per byte of a broken sequence. Well-formed UTF-8 is kept as it is.
std::string xmlText(std::string_view text);

std::string csvField(std::string_view text);

// text with \n, \r, \t, \\, \xHH (other control bytes, DEL and bytes that are no UTF-8) and
// \uHHHH (C1 controls, line and paragraph separators, direction marks and overrides, and code
// points a terminal cannot show).
std::string visibleText(std::string_view text);

// Terminal columns of a visibleText result.
std::size_t displayWidth(std::string_view visible);

}  // namespace velquor

#endif  // VELQUOR_HOST_ESCAPING_H_
