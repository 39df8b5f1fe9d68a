/*
 * Writes numbers and bytes as text and checks UTF-8, keeping no state between calls. Validation is
 * a loop over the single-step decoder, so a caller that walks a text with the decoder and one that
 * only validates it get the same verdict. The two to_chars forms of a double share one helper,
 * while the six-digit form goes through snprintf.
 */
#include "host/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace velquor {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Room for any double in either form: the shortest round trip needs at most 24 characters, a
// whole number below 1e16 in fixed form 17.
std::string doubleText(double value, bool fixed) {
  char text[32];
  const auto [end, error] =
      fixed ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
            : std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("nan");
}

}  // namespace

Utf8Step utf8StepAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t codePoint = 0;
  // The allowed range of the second byte tells overlong forms, surrogates and code points past
  // U+10FFFF apart from the rest.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could start only overlong forms and 80 to BF are continuation bytes, so none of them
  // is accepted as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0Fu;
    // E0 80 to E0 9F would spell code points below U+0800, which fit in two bytes; ED A0 would
    // begin the surrogates at U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  // Checked before the loop reads on, so that a sequence cut short at the end of text is not read
  // past it.
  if (at + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    codePoint = (codePoint << 6) | (next & 0x3Fu);
  }
  return {codePoint, length, true};
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = utf8StepAt(text, at);
    if (!step.ok) return false;
    at += step.length;
  }
  return true;
}

std::string hexBytes(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would otherwise give a negative index.
    const auto byte = static_cast<unsigned char>(c);
    hex += kLowerHex[byte >> 4];
    hex += kLowerHex[byte & 0xF];
  }
  return hex;
}

std::string systemReason(int error) { return std::system_category().message(error); }

std::string replaceAll(std::string_view text, std::string_view placeholder,
                       std::string_view value) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos;
       at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from)).append(value);
    from = at + placeholder.size();
  }
  return out.append(text.substr(from));
}

std::string shortestDouble(double value) { return doubleText(value, false); }

std::string sixDigitDouble(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string shortestDoubleInDigits(double value) {
  // Infinity equals its own trunc but fails the magnitude test, and NaN fails the first
  // comparison, so both take the shortest form.
  return doubleText(value, std::trunc(value) == value && std::fabs(value) < 1e16);
}

}  // namespace velquor
