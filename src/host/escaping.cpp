#include "host/escaping.h"

#include "host/text.h"

namespace velquor {

namespace {

constexpr char kHex[] = "0123456789abcdef";
// U+FFFD in UTF-8.
constexpr std::string_view kReplacement = "\xef\xbf\xbd";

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

}  // namespace velquor
