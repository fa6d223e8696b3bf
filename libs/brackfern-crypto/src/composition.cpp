#include "composition.hpp"

#include <brackfern/crypto/canonical_json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace brackfern {
namespace detail {
namespace {

// ---------------------------------------------------------------------------
// Composition
//
// The only pairs that compose are an ASCII letter followed by one of seven
// combining marks, all of which are encoded as 0xCC followed by one byte. So
// composition can work on bytes: at an ASCII letter, look at the next two
// bytes; every other byte (including all bytes of multi-byte characters) is
// copied. For valid UTF-8 this is the same as walking characters with one
// character of look-ahead, and it never produces invalid UTF-8 from valid
// input.

constexpr unsigned char kMarkLead = 0xCC;

// Index of a combining mark's second byte in the table columns, or -1.
constexpr int mark_column(unsigned char second) {
  switch (second) {
    case 0x80:
      return 0;  // U+0300 grave
    case 0x81:
      return 1;  // U+0301 acute
    case 0x82:
      return 2;  // U+0302 circumflex
    case 0x83:
      return 3;  // U+0303 tilde
    case 0x88:
      return 4;  // U+0308 diaeresis
    case 0x8A:
      return 5;  // U+030A ring above
    case 0x8C:
      return 6;  // U+030C caron
    default:
      return -1;
  }
}

// Precomposed code point for (base letter, mark column), or 0.
constexpr char32_t composed_character(char base, int column) {
  struct Row {
    char base;
    char32_t by_mark[7];
  };
  constexpr Row kRows[] = {
      {'A', {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0}},
      {'a', {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0}},
      {'C', {0, 0, 0, 0, 0, 0, 0x10C}},
      {'c', {0, 0, 0, 0, 0, 0, 0x10D}},
      {'E', {0xC8, 0xC9, 0xCA, 0, 0xCB, 0, 0}},
      {'e', {0xE8, 0xE9, 0xEA, 0, 0xEB, 0, 0}},
      {'I', {0xCC, 0xCD, 0xCE, 0, 0xCF, 0, 0}},
      {'i', {0xEC, 0xED, 0xEE, 0, 0xEF, 0, 0}},
      {'N', {0, 0, 0, 0xD1, 0, 0, 0}},
      {'n', {0, 0, 0, 0xF1, 0, 0, 0}},
      {'O', {0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0, 0}},
      {'o', {0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0, 0}},
      {'S', {0, 0, 0, 0, 0, 0, 0x160}},
      {'s', {0, 0, 0, 0, 0, 0, 0x161}},
      {'U', {0xD9, 0xDA, 0xDB, 0, 0xDC, 0, 0}},
      {'u', {0xF9, 0xFA, 0xFB, 0, 0xFC, 0, 0}},
      {'Y', {0, 0xDD, 0, 0, 0, 0, 0}},
      {'y', {0, 0xFD, 0, 0, 0xFF, 0, 0}},
      {'Z', {0, 0, 0, 0, 0, 0, 0x17D}},
      {'z', {0, 0, 0, 0, 0, 0, 0x17E}},
  };
  for (const Row& row : kRows) {
    if (row.base == base) return row.by_mark[column];
  }
  return 0;
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (const char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Appends the composed form of non-ASCII `text` to `out`. Every precomposed
// character of the table lies in U+00C0..U+017E and takes two bytes.
void compose_into(std::string_view text, std::string& out) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (is_ascii_letter(c) && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == kMarkLead) {
      const int column = mark_column(static_cast<unsigned char>(text[i + 2]));
      const char32_t composed = column < 0 ? 0 : composed_character(c, column);
      if (composed != 0) {
        out.push_back(static_cast<char>(0xC0 | (composed >> 6)));
        out.push_back(static_cast<char>(0x80 | (composed & 0x3F)));
        i += 3;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
}

}  // namespace detail

std::string compose_text(const std::string& text) {
  if (detail::is_ascii(text)) return text;
  std::string out;
  out.reserve(text.size());
  detail::compose_into(text, out);
  return out;
}

}  // namespace brackfern
