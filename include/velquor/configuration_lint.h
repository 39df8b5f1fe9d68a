// Configuration lint: the range the module draws a point's values from, and what the module
// accepts in a configuration file without a word but a user probably did not mean. Each warning
// names the plant it belongs to and the place of the offending value or member in the file as a
// JSON Pointer (RFC 6901), e.g. "/Plants/Descriptions/0/Channels/1/Points/2/Min".
//
// Warnings follow the module's own reads, where the module reads: "Plants" -> "Number of plants"
// and "Descriptions" -> each description's "Name" and "Channels" -> each channel's "Name" and
// "Points" -> each point's "Name", "Type", "Min" and "Max". What lies elsewhere is never read,
// so nothing there is warned about. The warnings:
//   - every lenient read: a value of another JSON type than the module reads there (a top level,
//     "Plants" or a point that is no object, a name or type that is no string, a number given as
//     a string or as anything else; the module reads it as empty, the empty text or 0), a missing
//     "Plants", "Number of plants", "Min" or "Max" (read as 0), a "Number of plants" that is no
//     whole number from 1 to 10;
//   - Min above Max (the module draws from the swapped range);
//   - an integer type whose Min or Max passes the 32-bit range (the module clamps it);
//   - a key that differs from a known key only in letter case or spacing (the module ignores it;
//     the missing key it stands for gets no warning of its own);
//   - a key given twice in one object (the module keeps the later value);
//   - a type outside the eleven (the module emulates it as a real);
//   - a name holding control bytes, a NUL (packets carry a name only up to it) or bytes that are
//     no valid UTF-8;
//   - a point name repeated in its channel;
//   - more or fewer descriptions than "Number of plants".
// A duplicate key is visible only in the text itself (a parsed tree keeps one value), so the lint
// reads the parser's events rather than a tree. It reads as the module's reader does: up to the
// first NUL, no deeper than 200 nested arrays or objects, nothing after the root value; its memory
// grows with the file, never with the square of its nesting.
//
// Thread safety: keeps no state; any number of threads may lint at once.
//
// This header needs only the standard library and compiles as C++17 and later.
#ifndef VELQUOR_CONFIGURATION_LINT_H_
#define VELQUOR_CONFIGURATION_LINT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velquor/host_export.h"
#include "velquor/plant_description.h"

namespace velquor {

struct ConfigurationWarning {
  std::int32_t plant = 0;  // the plant's number (its description's place from 1); 0: the file
  std::string pointer;     // JSON Pointer to the offending value or member
  std::string message;     // one line without a line end
};

// The range the module draws the point's values from, after its bounds decisions: for the four
// integer types each bound truncated toward zero and clamped to the 32-bit range; for the other
// types a NaN bound read as 0 and each bound clamped to the finite doubles; then, for either, a
// reversed pair swapped. low <= high.
struct PointRange {
  double low = 0.0;
  double high = 0.0;
};
VELQUOR_HOST_API PointRange drawnRange(std::string_view type, double min, double max);
VELQUOR_HOST_API PointRange drawnRange(const PointView& point);

// The warnings for configuration text, in the order of the text. Throws ConfigurationSyntaxError,
// what() "not JSON: " and the parser's reason, with the place the module's reader stops at, for
// a text the module's reader refuses.
VELQUOR_HOST_API std::vector<ConfigurationWarning> lintConfiguration(std::string_view text);

}  // namespace velquor

#endif  // VELQUOR_CONFIGURATION_LINT_H_
