// How a text of ours (a configuration's name, a message that quotes one) is written into JSON
// and XML, so that a checking module's report, a recording check's report and a logger's records
// of the same name agree byte for byte. Names are byte strings: the module keeps whatever bytes a
// file holds, NUL, control bytes and bytes that are no UTF-8 included. Valid UTF-8 is kept as it
// is; every byte that starts no well-formed sequence (host/text.h, utf8StepAt) becomes one U+FFFD,
// so the result is valid UTF-8 whatever the input held. Internal to the host side
// (velquor_host_util). Pure functions, safe from any thread.
#ifndef VELQUOR_HOST_ESCAPING_H_
#define VELQUOR_HOST_ESCAPING_H_

#include <string>
#include <string_view>

namespace velquor {

// The quoted JSON string literal for text: the quote, the backslash and every control character
// escaped (\n, \r, \t, else \u00XX).
std::string jsonString(std::string_view text);

// text for XML character data or an attribute value in quotes: &, <, >, " and ' as entities,
// and every control character but tab, LF and CR (which XML 1.0 cannot hold, not even as a
// reference) as U+FFFD.
std::string xmlText(std::string_view text);

}  // namespace velquor

#endif  // VELQUOR_HOST_ESCAPING_H_
