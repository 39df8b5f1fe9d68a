// Small text helpers that the host-side library's messages and plant-logger's records share: one
// home for each, so that the lint, the records and the messages cannot disagree on what valid
// UTF-8 is or how a number or a byte is written. Internal to the host side (velquor_host_util);
// nothing here is exported. Pure functions, safe from any thread.
#ifndef VELQUOR_HOST_TEXT_H_
#define VELQUOR_HOST_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace velquor {

// A name between two marks (double quotes unless told) for a message, with bytes outside printable
// ASCII, the mark and the backslash written as \xNN, so that a message stays one readable line
// whatever the bytes hold (a setting's value with a line break in it, say).
inline std::string quoted(std::string_view name, char mark = '"') {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(1, mark);
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == mark || c == '\\') {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    } else {
      text += c;
    }
  }
  text += mark;
  return text;
}

// The parts as an output stream writes them, one after the other.
template <typename... Parts>
std::string concat(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

// The system's words for an errno value, as an error message names them after the path
// ("No such file or directory"). Through std::system_category, which is safe from any thread, as
// strerror is not.
std::string systemReason(int error);

// text with every placeholder in it (a file name's "{plant}") put as value, left to right; a
// placeholder that the replacement forms is not replaced again.
std::string replaceAll(std::string_view text, std::string_view placeholder, std::string_view value);

// "1 byte", "2 bytes": the count, then the noun, with an s unless the count is 1.
inline std::string plural(std::uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// One step through UTF-8: the code point starting at text[at] and its length in bytes, or
// length 1 and ok false for a byte that starts no well-formed sequence (an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence cut short). at < text.size().
struct Utf8Step {
  char32_t codePoint = 0;
  std::size_t length = 1;
  bool ok = false;
};
Utf8Step utf8StepAt(std::string_view text, std::size_t at);

// True when text is well-formed UTF-8: no overlong forms, surrogates or code points above
// U+10FFFF.
bool isValidUtf8(std::string_view text);

// Two lowercase hex digits per byte, nothing between them.
std::string hexBytes(std::string_view bytes);

// The shortest text that reads back as the same double (std::to_chars's round trip): "0.1",
// "1e+16", "-0", "inf", "nan".
std::string shortestDouble(double value);

// Six significant digits, as printf's %.6g writes them ("98.2912", "1e+06"): for tables a reader
// scans, where the exact value is not the point.
std::string sixDigitDouble(double value);

// The shortest form, except that a whole number below 1e16 in magnitude is written in plain digits,
// as a configuration file would write it: "1000000", not "1e+06".
std::string shortestDoubleInDigits(double value);

}  // namespace velquor

#endif  // VELQUOR_HOST_TEXT_H_
