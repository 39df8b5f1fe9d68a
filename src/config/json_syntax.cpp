#include "config/json_syntax.h"

#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace velquor {

namespace {

// Follows the nesting only, for the rule that the parser's own depth limit leaves to a handler.
class NestingHandler {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code& code) { return open(code); }
  bool on_object_end(std::size_t, boost::json::error_code&) { return close(); }
  bool on_array_begin(boost::json::error_code& code) { return open(code); }
  bool on_array_end(std::size_t, boost::json::error_code&) { return close(); }
  bool on_key_part(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
  bool on_key(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
  bool on_string_part(boost::json::string_view, std::size_t, boost::json::error_code& code) {
    inString = true;
    return scalarPart(code);
  }
  bool on_string(boost::json::string_view, std::size_t, boost::json::error_code& code) {
    inString = false;
    return scalarEnd(code);
  }
  bool on_number_part(boost::json::string_view, boost::json::error_code& code) {
    return scalarPart(code);
  }
  bool on_int64(std::int64_t, boost::json::string_view, boost::json::error_code& code) {
    return scalarEnd(code);
  }
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::json::error_code& code) {
    return scalarEnd(code);
  }
  bool on_double(double, boost::json::string_view, boost::json::error_code& code) {
    return scalarEnd(code);
  }
  bool on_bool(bool, boost::json::error_code& code) { return valueStarts(code); }
  bool on_null(boost::json::error_code& code) { return valueStarts(code); }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

  // Some bytes of a string have been read, and not yet its end.
  bool isInString() const { return inString; }

 private:
  bool valueStarts(boost::json::error_code& code) {
    if (depth <= kMaxNesting) return true;
    code = boost::json::error::too_deep;
    return false;
  }
  bool open(boost::json::error_code& code) {
    if (!valueStarts(code)) return false;
    ++depth;
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
  // A string or number is seen first in a part when it spans the end of a piece, and whole
  // otherwise; either way it starts with its first event.
  bool scalarPart(boost::json::error_code& code) {
    if (inScalar) return true;
    inScalar = true;
    return valueStarts(code);
  }
  bool scalarEnd(boost::json::error_code& code) {
    const bool started = inScalar;
    inScalar = false;
    return started || valueStarts(code);
  }

  std::size_t depth = 0;  // containers open
  bool inScalar = false;  // between a string's or number's first part and its end
  bool inString = false;
};

using Parser = boost::json::basic_parser<NestingHandler>;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The run of letters that offset lies in or ends.
std::size_t wordStart(std::string_view text, std::size_t offset) {
  while (offset > 0 && isLetter(text[offset - 1])) --offset;
  return offset;
}

std::string_view wordAround(std::string_view text, std::size_t offset) {
  const std::size_t start = wordStart(text, offset);
  std::size_t end = offset;
  while (end < text.size() && isLetter(text[end])) ++end;
  return text.substr(start, end - start);
}

std::string byteName(char c) {
  const auto byte = static_cast<unsigned char>(c);
  switch (c) {
    case '\n':
      return "line feed";
    case '\r':
      return "carriage return";
    case '\t':
      return "tab";
    case '\0':
      return "NUL";
    default:
      break;
  }
  char name[16];
  if (byte >= 0x20 && byte < 0x7F) {
    std::snprintf(name, sizeof name, "'%c'", c);
  } else {
    std::snprintf(name, sizeof name, "byte 0x%02X", byte);
  }
  return name;
}

// The escape that writes the control byte c inside a JSON string.
std::string escapeOf(char c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(c));
  return escape;
}

// The first byte of the value a reader has seen the start of at offset: a string's or a literal's
// first event may come some bytes into it (a container's and a number's come at their first).
std::size_t valueStart(std::string_view text, std::size_t offset) {
  while (offset > 0) {
    const char before = text[offset - 1];
    if (isSpace(before) || before == '[' || before == '{' || before == ',' || before == ':') break;
    --offset;
  }
  return offset;
}

// What is wrong at offset, where a reader stopped with code; inString: inside a string's text.
std::string reasonAt(std::string_view text, std::size_t offset, const boost::json::error_code& code,
                     bool inString = false) {
  if (code == boost::json::error::too_deep) {
    return "a value inside more than 200 nested arrays or objects";
  }
  if (code != boost::json::error::syntax && code != boost::json::error::extra_data) {
    return code.message();
  }
  if (offset == 0 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return "a byte-order mark (JSON text begins with its value)";
  }
  const char c = text[offset];
  if (c == '/') return "a comment (JSON has no comments)";
  if (c == ']' || c == '}') {
    std::size_t before = offset;
    while (before > 0 && isSpace(text[before - 1])) --before;
    if (before > 0 && text[before - 1] == ',') {
      return std::string("a comma before '") + c + "' (JSON has no trailing commas)";
    }
  }
  if (code == boost::json::error::extra_data) return "text after the root value";
  // Outside a string a space, tab or line end is white space, which fails only inside a word.
  const bool afterLetter = offset > 0 && isLetter(text[offset - 1]);
  if (inString || (isSpace(c) && !afterLetter)) {
    if (static_cast<unsigned char>(c) < 0x20) {
      return "a " + byteName(c) + " inside a string (JSON writes it as " + escapeOf(c) + ")";
    }
    return "unexpected " + byteName(c) + " inside a string";
  }
  if (isLetter(c) || afterLetter) {
    return "unknown word '" + std::string(wordAround(text, offset)) +
           "' (JSON's words are true, false and null)";
  }
  return "unexpected " + byteName(c);
}

SyntaxFault faultAt(std::string_view text, std::size_t offset, std::string reason) {
  SyntaxFault fault;
  fault.offset = offset;
  const std::string_view before = text.substr(0, offset);
  fault.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  fault.column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
  fault.reason = std::move(reason);
  return fault;
}

// The text ended before its value did: the place after the last byte of the value so far.
SyntaxFault faultAtEnd(std::string_view whole, std::string_view text,
                       const boost::json::error_code& code) {
  std::size_t end = text.size();
  while (end > 0 && isSpace(text[end - 1])) --end;
  if (text.size() < whole.size()) {
    return faultAt(text, text.size(),
                   end == 0 ? "a NUL byte, where the text ends for every reader, before any value"
                            : "a NUL byte, where the text ends for every reader, inside a value");
  }
  if (code != boost::json::error::incomplete) return faultAt(text, end, code.message());
  if (text.empty()) return faultAt(text, 0, "no value: the text is empty");
  if (end == 0) return faultAt(text, 0, "no value: the text is only white space");
  return faultAt(text, end, "the text ends inside a value");
}

}  // namespace

boost::json::parse_options configurationParseOptions() {
  boost::json::parse_options options;
  options.max_depth = kMaxNesting + 1;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = true;  // texts are byte strings
  return options;
}

std::optional<SyntaxFault> findSyntaxFault(std::string_view whole) {
  const std::string_view text = textBeforeNul(whole);
  // A piece at a time first, to learn which piece holds the fault.
  constexpr std::size_t kPiece = 4096;
  Parser pieces(configurationParseOptions());
  boost::json::error_code code;
  std::size_t at = 0;
  for (; at < text.size(); at += kPiece) {
    const std::size_t size = std::min(kPiece, text.size() - at);
    const std::size_t parsed = pieces.write_some(true, text.data() + at, size, code);
    if (code.failed()) break;
    // The parser stops short of a piece only after a complete root value.
    if (parsed < size) {
      return faultAt(text, at + parsed,
                     reasonAt(text, at + parsed, boost::json::error::extra_data));
    }
  }
  if (!code.failed()) {
    pieces.write_some(false, nullptr, 0, code);
    if (!code.failed()) return std::nullopt;
    return faultAtEnd(whole, text, code);
  }

  // Then the text before that piece in one go, and the piece a byte at a time: the byte whose
  // write fails is the first a reader cannot go on with.
  Parser bytes(configurationParseOptions());
  boost::json::error_code again;
  if (at > 0) bytes.write_some(true, text.data(), at, again);
  const std::size_t end = std::min(at + kPiece, text.size());
  for (std::size_t offset = at; offset < end && !again.failed(); ++offset) {
    const std::size_t parsed = bytes.write_some(true, text.data() + offset, 1, again);
    if (again.failed()) {
      const bool inString = bytes.handler().isInString();
      std::string reason = reasonAt(text, offset, again, inString);
      if (again == boost::json::error::too_deep) offset = valueStart(text, offset);
      if (again == boost::json::error::syntax && !inString) offset = wordStart(text, offset);
      return faultAt(text, offset, std::move(reason));
    }
    if (parsed == 0) {
      return faultAt(text, offset, reasonAt(text, offset, boost::json::error::extra_data));
    }
  }
  // Not found byte by byte (the parser's verdict does not depend on its pieces, so this is not
  // expected): the piece's start, with the first reading's reason.
  return faultAt(text, at, code.message());
}

}  // namespace velquor
