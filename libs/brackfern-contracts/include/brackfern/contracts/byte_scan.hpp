#pragma once

// Scanning text several bytes at a time: a word of eight, or a vector of
// sixteen, judged at once. Every function reads only the bytes it is given:
// a span's end is a bound, never a hint.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brackfern::detail {

inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint32_t load4(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline constexpr std::uint64_t kOneInEachByte = 0x0101010101010101u;
inline constexpr std::uint64_t kTopBits = kOneInEachByte * 0x80;

// The top bit of every byte of `word` below `bound` (at most 0x80), exact
// up to and including the lowest such byte: subtracting `bound` from every
// byte borrows into a byte's top bit where that byte was smaller, or where
// a lower byte already was, so only bits above the first true one can be
// false.
constexpr std::uint64_t bytes_below(std::uint64_t word, std::uint8_t bound) {
  return (word - kOneInEachByte * bound) & ~word & kTopBits;
}

// The bytes of a string's text in `word` that are a quote, a backslash or a
// control character, the bytes that end a run of plain text, marked as
// bytes_below marks them.
constexpr std::uint64_t plain_run_ends(std::uint64_t word) {
  return bytes_below(word, 0x20) | bytes_below(word ^ (kOneInEachByte * '"'), 1) |
         bytes_below(word ^ (kOneInEachByte * '\\'), 1);
}

// Whether all bytes of a word are lower-case hex digits, a byte's range
// tested in its top bit: adding 0x80 - lo sets it exactly when the byte is
// at least lo, which carries into no other byte while every byte is ASCII.
template <class Word>
constexpr bool word_is_lower_hex(Word x) {
  constexpr Word kOnes = static_cast<Word>(0x0101010101010101u);
  constexpr Word kTop = kOnes * 0x80;
  const Word at_least_0 = x + kOnes * (0x80 - '0');
  const Word above_9 = x + kOnes * (0x80 - '9' - 1);
  const Word at_least_a = x + kOnes * (0x80 - 'a');
  const Word above_f = x + kOnes * (0x80 - 'f' - 1);
  const Word hex = ((at_least_0 & ~above_9) | (at_least_a & ~above_f)) & kTop;
  return (x & kTop) == 0 && hex == kTop;
}

// Sixteen bytes as one vector (SSE2 on every x86-64; the compiler spells it
// out on a target without).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

inline Bytes16 load16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether the sixteen bytes at `text` are all lower-case hex digits.
inline bool sixteen_lower_hex(const char* text) {
  const Bytes16 v = load16(text);
  const auto hex = ((v >= '0') & (v <= '9')) | ((v >= 'a') & (v <= 'f'));
  std::uint64_t halves[2];
  std::memcpy(halves, &hex, sizeof halves);
  return (halves[0] & halves[1]) == ~std::uint64_t{0};
}

// Whether the `n` (at least 4) bytes at `text` are all lower-case hex
// digits, a vector or a word at a time, the last one ending at the last
// byte (overlapping the one before it rather than reading past).
inline bool all_lower_hex(const char* text, std::size_t n) {
  if (n < 8) return word_is_lower_hex(load4(text)) && word_is_lower_hex(load4(text + n - 4));
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 < n; i += 16) {
      if (!sixteen_lower_hex(text + i)) return false;
    }
    return sixteen_lower_hex(text + n - 16);
  }
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (!word_is_lower_hex(load8(text + i))) return false;
  }
  return word_is_lower_hex(load8(text + n - 8));
}

// The first byte from `p` on, before `end`, that ends a run of plain text
// (a quote, a backslash or a control character), or `end`; sets
// `non_ascii` when a byte passed over is beyond ASCII. Sixteen and then
// eight bytes at a time, the lowest marked byte telling where the run ends.
inline const char* end_of_plain_run(const char* p, const char* end, bool& non_ascii) {
  if constexpr (std::endian::native == std::endian::little) {
    // Most strings end in the first vector; the words of the same bytes
    // tell what lies before the end.
    while (end - p >= 16) {
      const Bytes16 v = load16(p);
      const auto ends = (v < 0x20) | (v == '"') | (v == '\\');
      std::uint64_t marks[2];
      std::memcpy(marks, &ends, sizeof marks);
      const std::uint64_t low = load8(p);
      const std::uint64_t high = load8(p + 8);
      if ((marks[0] | marks[1]) == 0) {
        non_ascii |= ((low | high) & kTopBits) != 0;
        p += 16;
        continue;
      }
      // A marked byte is all ones: the bits below the lowest one cover
      // exactly the bytes before it.
      if (marks[0] != 0) {
        non_ascii |= (low & kTopBits & ((marks[0] & -marks[0]) - 1)) != 0;
        return p + std::countr_zero(marks[0]) / 8;
      }
      non_ascii |= (low & kTopBits) != 0 || (high & kTopBits & ((marks[1] & -marks[1]) - 1)) != 0;
      return p + 8 + std::countr_zero(marks[1]) / 8;
    }
  }
  while (end - p >= 8) {
    const std::uint64_t word = load8(p);
    const std::uint64_t ends = plain_run_ends(word);
    if constexpr (std::endian::native == std::endian::little) {
      if (ends != 0) {
        non_ascii |= (word & kTopBits & ((ends & -ends) - 1)) != 0;
        return p + std::countr_zero(ends) / 8;
      }
    } else if (ends != 0) {
      break;
    }
    non_ascii |= (word & kTopBits) != 0;
    p += 8;
  }
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    non_ascii |= c >= 0x80;
  }
  return p;
}

// Whether the `n` bytes at `a` and at `b` are the same, with word loads:
// the short literals of a fixed text form are compared without a library
// call each.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    const char* const a_last = a + n - 8;
    const char* const b_last = b + n - 8;
    for (; n > 8; n -= 8, a += 8, b += 8) {
      if (load8(a) != load8(b)) return false;
    }
    return load8(a_last) == load8(b_last);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Whether the `n` bytes at `text` are all ASCII.
inline bool all_ascii(const char* text, std::size_t n) {
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) seen |= load8(text + i);
  for (; i < n; ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & kTopBits) == 0;
}

// Where the bytes of a few kinds are in 64 bytes of text, as one bit per
// byte: the first pass of writing or reading JSON a block at a time.
// Bit i is set where byte i of the block is of the kind.
struct ByteKinds {
  std::uint64_t line_feed = 0;
  std::uint64_t space = 0;
  std::uint64_t quote = 0;
  std::uint64_t colon = 0;
};

#if defined(__SSE2__)

inline std::uint64_t bytes_equal(const __m128i (&parts)[4], char byte) {
  const __m128i wanted = _mm_set1_epi8(byte);
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(parts[i], wanted)));
    bits |= static_cast<std::uint64_t>(mask) << (16 * i);
  }
  return bits;
}

// The kinds of the 64 bytes at `block`.
inline ByteKinds classify(const char* block) {
  __m128i parts[4];
  for (std::size_t i = 0; i < 4; ++i) parts[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
  return {bytes_equal(parts, '\n'), bytes_equal(parts, ' '), bytes_equal(parts, '"'), bytes_equal(parts, ':')};
}

#else

// One bit per byte of the eight at `at` that is `byte`, the first byte lowest.
inline std::uint64_t bytes_equal(const char* at, char byte) {
  std::uint64_t word = load8(at);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  const std::uint64_t x = word ^ (kOneInEachByte * static_cast<unsigned char>(byte));
  const std::uint64_t zero_high_bits = ~(((x & kLow7) + kLow7) | x | kLow7);  // exactly the zero bytes
  return ((zero_high_bits >> 7) * 0x0102040810204080) >> 56;
}

// The kinds of the 64 bytes at `block`.
inline ByteKinds classify(const char* block) {
  ByteKinds kinds;
  for (int i = 0; i < 8; ++i) {
    const int shift = 8 * i;
    kinds.line_feed |= bytes_equal(block + shift, '\n') << shift;
    kinds.space |= bytes_equal(block + shift, ' ') << shift;
    kinds.quote |= bytes_equal(block + shift, '"') << shift;
    kinds.colon |= bytes_equal(block + shift, ':') << shift;
  }
  return kinds;
}

#endif

}  // namespace brackfern::detail
