#pragma once

// Where the bytes of a few kinds are in 64 bytes of text, as one bit per
// byte: the first pass of reading the file form of JSON a block at a time.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brackfern::detail {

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
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  const std::uint64_t x = word ^ (0x0101010101010101 * static_cast<unsigned char>(byte));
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
