#pragma once

// Strings of the JSON reader: the fast scan over plain bytes, escapes, and
// the check that the text is UTF-8. Included by json_lexer.hpp.

#include <brackfern/contracts/utf8.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "json_lexer.hpp"

namespace brackfern::detail {

// Byte classes inside a string: 0 plain ASCII, 1 ends the fast scan
// (quote, backslash, control byte), 2 non-ASCII (needs UTF-8 checking).
constexpr std::array<std::uint8_t, 256> make_json_string_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (std::size_t b = 0; b < 0x20; ++b) classes[b] = 1;
  classes['"'] = 1;
  classes['\\'] = 1;
  for (std::size_t b = 0x80; b < 256; ++b) classes[b] = 2;
  return classes;
}
inline constexpr std::array<std::uint8_t, 256> kJsonStringClasses = make_json_string_classes();

template <class Text>
void append_utf8(Text& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Invalid UTF-8 is reported after the closing quote, whatever its place: the
// text between escapes is checked piece by piece, which judges the whole
// text, since an escape always stands for whole characters.
template <class Text>
bool JsonLexer::parse_string(Text& out) {
  const char* start = p_;
  bool non_ascii = false;
  bool valid_utf8 = true;
  for (;;) {
    while (p_ != end_) {
      const std::uint8_t cls = kJsonStringClasses[static_cast<unsigned char>(*p_)];
      if (cls == 1) break;
      non_ascii |= cls == 2;
      ++p_;
    }
    if (p_ == end_) return fail_eof(json_message::kEofString);
    const char c = *p_;
    if (c == '"' || c == '\\') {
      if (non_ascii) valid_utf8 = valid_utf8 && is_valid_utf8(std::string_view(start, offset(p_) - offset(start)));
      non_ascii = false;
      out.append(start, p_);
      ++p_;
      if (c == '"') return valid_utf8 || fail_consumed(json_message::kInvalidCodePoint);
      if (!parse_escape(out)) return false;
      start = p_;
      continue;
    }
    ++p_;
    return fail_consumed(json_message::kControlCharacter);
  }
}

template <class Text>
bool JsonLexer::parse_escape(Text& out) {
  if (p_ == end_) return fail_eof(json_message::kEofString);
  const char c = *p_++;
  switch (c) {
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      return parse_unicode_escape(out);
    default:
      return fail_consumed(json_message::kInvalidEscape);
  }
}

template <class Text>
bool JsonLexer::parse_unicode_escape(Text& out) {
  std::uint32_t first = 0;
  if (!decode_hex_escape(first)) return false;
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_consumed(json_message::kLoneSurrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return true;
  }
  // A leading surrogate must be followed at once by "\u" and a trailing one.
  for (const char expected : {'\\', 'u'}) {
    if (p_ == end_) return fail_eof(json_message::kEofString);
    if (*p_++ != expected) return fail_consumed(json_message::kEndOfHexEscape);
  }
  std::uint32_t second = 0;
  if (!decode_hex_escape(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail_consumed(json_message::kLoneSurrogate);
  append_utf8(out, (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
  return true;
}

}  // namespace brackfern::detail
