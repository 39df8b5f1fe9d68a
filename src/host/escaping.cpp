#include "host/escaping.h"

#include <locale.h>
#include <wchar.h>

#include <cstdint>
#include <cstdio>

#include "host/text.h"

namespace velquor {

namespace {

constexpr char kHex[] = "0123456789abcdef";
// U+FFFD in UTF-8.
constexpr std::string_view kReplacement = "\xef\xbf\xbd";

void appendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

void appendCodePointEscape(std::string& out, char32_t codePoint) {
  char text[16];
  std::snprintf(text, sizeof text, codePoint > 0xFFFF ? "\\U%08x" : "\\u%04x",
                static_cast<unsigned>(codePoint));
  out += text;
}

// Characters that print nothing themselves but change how a terminal lays out the rest of the
// line: a name holding one would move or reorder its neighbours.
bool isLayoutControl(char32_t codePoint) {
  return codePoint == 0x2028 || codePoint == 0x2029 || codePoint == 0x200E || codePoint == 0x200F ||
         (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

// Columns of one code point, from the C library's tables for UTF-8 whatever the process's
// locale; -1 for one that a terminal cannot show. The locale is made once and never freed.
int columnsOf(char32_t codePoint) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) return codePoint < 0x20 || codePoint == 0x7F ? -1 : 1;
  const locale_t previous = ::uselocale(utf8);
  const int columns = ::wcwidth(static_cast<wchar_t>(codePoint));
  ::uselocale(previous);
  return columns;
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = utf8StepAt(text, at);
    if (!step.ok) {
      json += kReplacement;
    } else if (step.length > 1) {
      json.append(text.substr(at, step.length));
    } else {
      const auto byte = static_cast<unsigned char>(step.codePoint);
      switch (byte) {
        case '"':
          json += "\\\"";
          break;
        case '\\':
          json += "\\\\";
          break;
        case '\n':
          json += "\\n";
          break;
        case '\r':
          json += "\\r";
          break;
        case '\t':
          json += "\\t";
          break;
        default:
          if (byte < 0x20) {
            json += "\\u00";
            json += kHex[byte >> 4];
            json += kHex[byte & 0xF];
          } else {
            json += static_cast<char>(byte);
          }
      }
    }
    at += step.length;
  }
  json += '"';
  return json;
}

std::string xmlText(std::string_view text) {
  std::string xml;
  xml.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = utf8StepAt(text, at);
    const char32_t c = step.codePoint;
    // What XML 1.0 cannot carry at all: bad bytes, controls but the three white spaces, and the
    // two noncharacters U+FFFE and U+FFFF.
    if (!step.ok || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE ||
        c == 0xFFFF) {
      xml += kReplacement;
    } else if (c == '&') {
      xml += "&amp;";
    } else if (c == '<') {
      xml += "&lt;";
    } else if (c == '>') {
      xml += "&gt;";
    } else if (c == '"') {
      xml += "&quot;";
    } else if (c == '\'') {
      xml += "&apos;";
    } else if (c == '\t') {
      // As references, so that an attribute keeps them: a parser turns them to spaces there.
      xml += "&#9;";
    } else if (c == '\n') {
      xml += "&#10;";
    } else if (c == '\r') {
      xml += "&#13;";
    } else {
      xml.append(text.substr(at, step.length));
    }
    at += step.length;
  }
  return xml;
}

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

std::string visibleText(std::string_view text) {
  std::string visible;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = utf8StepAt(text, at);
    if (!step.ok) {
      appendByteEscape(visible, static_cast<unsigned char>(text[at]));
    } else if (step.codePoint == '\n') {
      visible += "\\n";
    } else if (step.codePoint == '\r') {
      visible += "\\r";
    } else if (step.codePoint == '\t') {
      visible += "\\t";
    } else if (step.codePoint == '\\') {
      visible += "\\\\";
    } else if (step.codePoint < 0x20 || step.codePoint == 0x7F) {
      appendByteEscape(visible, static_cast<unsigned char>(step.codePoint));
    } else if (isLayoutControl(step.codePoint) || columnsOf(step.codePoint) < 0) {
      appendCodePointEscape(visible, step.codePoint);
    } else {
      visible.append(text.substr(at, step.length));
    }
    at += step.length;
  }
  return visible;
}

std::size_t displayWidth(std::string_view visible) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < visible.size();) {
    const Utf8Step step = utf8StepAt(visible, at);
    const int width = step.ok ? columnsOf(step.codePoint) : 1;
    if (width > 0) columns += static_cast<std::size_t>(width);
    at += step.length;
  }
  return columns;
}

}  // namespace velquor
