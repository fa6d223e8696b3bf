#pragma once

// Scanning text for one byte eight bytes at a time, for the short runs that
// the file form of JSON is made of. Every function stays within [at, end).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brackfern::detail {

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The eight bytes at `at`, the first in the lowest bits whatever the
// processor's byte order.
inline std::uint64_t load_word(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

// The high bit of each byte of `word` that is `byte`. Bits above the lowest
// may be false alarms; the lowest is always right.
inline std::uint64_t bytes_equal(std::uint64_t word, char byte) {
  const std::uint64_t x = word ^ (kEveryByte * static_cast<unsigned char>(byte));
  return (x - kEveryByte) & ~x & kHighBits;
}

// The byte number (0 to 7) of the lowest bit set in a non-zero mask.
inline std::size_t first_byte(std::uint64_t mask) {
  return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

// The first byte at or after `at` that is not `byte`, or `end`.
inline const char* skip_byte(const char* at, const char* end, char byte) {
  for (; end - at >= 8; at += 8) {
    const std::uint64_t others = load_word(at) ^ (kEveryByte * static_cast<unsigned char>(byte));
    if (others != 0) return at + first_byte(others);
  }
  while (at < end && *at == byte) ++at;
  return at;
}

// Copies the bytes from `at` up to the first `byte` (or `end`) to `to` and
// advances `to` past them; returns where the byte is (or `end`). `to` must
// have room for as many bytes as are left before `end`.
inline const char* copy_to_byte(const char* at, const char* end, char byte, char*& to) {
  for (; end - at >= 8; at += 8, to += 8) {
    std::memcpy(to, at, 8);
    if (const std::uint64_t found = bytes_equal(load_word(at), byte); found != 0) {
      const std::size_t n = first_byte(found);
      to += n;
      return at + n;
    }
  }
  while (at < end && *at != byte) *to++ = *at++;
  return at;
}

// The closing quote of the string whose text starts at `at` (just after its
// opening quote), skipping escaped characters, or a position at or past
// `end` when it has none.
inline const char* string_end(const char* at, const char* end) {
  while (end - at >= 8) {
    const std::uint64_t word = load_word(at);
    const std::uint64_t found = bytes_equal(word, '"') | bytes_equal(word, '\\');
    if (found == 0) {
      at += 8;
      continue;
    }
    at += first_byte(found);
    if (*at == '"') return at;
    at += 2;  // a backslash and the character it escapes
  }
  while (at < end && *at != '"') at += *at == '\\' ? 2 : 1;
  return at;
}

}  // namespace brackfern::detail
