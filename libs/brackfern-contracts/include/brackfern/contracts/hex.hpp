#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brackfern {

// Lower-case hexadecimal, two digits per byte in byte order.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

// Which digits a decoder takes: both cases, or only the lower case a
// writer of a fixed form gives.
enum class HexDigits { AnyCase, LowerCase };

namespace detail {
// The value of every byte as a hexadecimal digit of the given cases, or -1:
// one lookup per digit where hashes, signatures and ids of long logs are
// read.
constexpr std::array<std::int16_t, 256> make_hex_digit_values(HexDigits digits) {
  std::array<std::int16_t, 256> values{};
  for (int b = 0; b < 256; ++b) {
    int value = -1;
    if (b >= '0' && b <= '9') value = b - '0';
    if (b >= 'a' && b <= 'f') value = b - 'a' + 10;
    if (b >= 'A' && b <= 'F' && digits == HexDigits::AnyCase) value = b - 'A' + 10;
    values[static_cast<std::size_t>(b)] = static_cast<std::int16_t>(value);
  }
  return values;
}
inline constexpr std::array<std::int16_t, 256> kHexDigitValues = make_hex_digit_values(HexDigits::AnyCase);
inline constexpr std::array<std::int16_t, 256> kLowerHexDigitValues = make_hex_digit_values(HexDigits::LowerCase);
}  // namespace detail

// Value of one hexadecimal digit (either case), or -1.
[[nodiscard]] constexpr int hex_digit_value(char c) {
  return detail::kHexDigitValues[static_cast<unsigned char>(c)];
}

// Decodes `text`, exactly two digits per byte of `out`, into `out`; false
// on any other length or a byte that is not a digit of the accepted cases,
// `out` then holding what the digits before made (a caller keeping a secret
// there wipes it). The digits are judged together at the end, so a long run
// is decoded without a branch per digit.
template <HexDigits kDigits = HexDigits::AnyCase>
[[nodiscard]] constexpr bool decode_hex_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != 2 * out.size()) return false;
  const auto& values = kDigits == HexDigits::AnyCase ? detail::kHexDigitValues : detail::kLowerHexDigitValues;
  int bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // A digit's value, or -1 (every bit set) for a byte that is not one.
    const auto high = static_cast<int>(values[static_cast<unsigned char>(text[2 * i])]);
    const auto low = static_cast<int>(values[static_cast<unsigned char>(text[2 * i + 1])]);
    bad |= high | low;
    out[i] = static_cast<std::uint8_t>(((high & 0xF) << 4) | (low & 0xF));
  }
  return bad >= 0;
}

// Decodes exactly 2*N hexadecimal digits (either case) into N bytes; nullopt
// on any other length or a non-hex character.
template <std::size_t N>
[[nodiscard]] std::optional<std::array<std::uint8_t, N>> decode_hex_exact(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  if (!decode_hex_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace brackfern
