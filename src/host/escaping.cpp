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
    if (!step.ok || (step.codePoint < 0x20 && step.codePoint != '\t' && step.codePoint != '\n' &&
                     step.codePoint != '\r')) {
      xml += kReplacement;
    } else if (step.codePoint == '&') {
      xml += "&amp;";
    } else if (step.codePoint == '<') {
      xml += "&lt;";
    } else if (step.codePoint == '>') {
      xml += "&gt;";
    } else if (step.codePoint == '"') {
      xml += "&quot;";
    } else if (step.codePoint == '\'') {
      xml += "&apos;";
    } else {
      xml.append(text.substr(at, step.length));
    }
    at += step.length;
  }
  return xml;
}

}  // namespace velquor
