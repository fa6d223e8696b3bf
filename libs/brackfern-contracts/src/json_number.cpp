// Numbers of the JSON reader: integers kept exactly where they fit, any
// other number converted to the nearest double.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "json_lexer.hpp"

namespace brackfern::detail {

namespace {

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// For a number too large or too small for a double: true when its decimal
// magnitude is at least 1 (overflow), false when it is below 1 (underflow).
bool is_large_magnitude(const char* p, const char* end) {
  if (*p == '-') ++p;
  std::int64_t magnitude = 0;  // position of the first significant digit
  bool seen_significant = false;
  bool in_fraction = false;
  for (; p != end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      in_fraction = true;
    } else if (!seen_significant && *p == '0') {
      if (in_fraction) --magnitude;
    } else if (!in_fraction) {
      seen_significant = true;
      ++magnitude;
    } else {
      seen_significant = true;
    }
  }
  if (!seen_significant) return false;
  std::int64_t exponent = 0;
  if (p != end) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    for (; p != end; ++p) exponent = std::min<std::int64_t>(exponent * 10 + (*p - '0'), 1'000'000'000'000);
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

}  // namespace

// Integers that fit are kept as unsigned (non-negative) or signed
// (negative) integers; everything else becomes the nearest double. "-0" is
// the double -0.0.
bool JsonLexer::parse_number(JsonToken::Scalar& out) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) return fail_eof(json_message::kEofValue);

  std::uint64_t significand = 0;
  bool fits_u64 = true;
  bool nonzero_digit = false;
  if (*p_ == '0') {
    ++p_;
    if (p_ != end_ && is_digit(*p_)) return fail_here(json_message::kInvalidNumber);
  } else if (is_digit(*p_)) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    nonzero_digit = true;
    while (p_ != end_ && is_digit(*p_)) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      if (fits_u64 && (significand > (kMax - digit) / 10)) fits_u64 = false;
      if (fits_u64) significand = significand * 10 + digit;
      ++p_;
    }
  } else {
    ++p_;
    return fail_consumed(json_message::kInvalidNumber);
  }

  bool is_float = !fits_u64;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    is_float = true;
    const char* digits = p_;
    while (p_ != end_ && is_digit(*p_)) {
      nonzero_digit = nonzero_digit || *p_ != '0';
      ++p_;
    }
    if (p_ == digits) return p_ == end_ ? fail_eof(json_message::kEofValue) : fail_here(json_message::kInvalidNumber);
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    is_float = true;
    bool positive_exponent = true;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
      positive_exponent = *p_ == '+';
      ++p_;
    }
    if (p_ == end_) return fail_eof(json_message::kEofValue);
    if (!is_digit(*p_++)) return fail_consumed(json_message::kInvalidNumber);
    // An exponent beyond the range of a 32-bit integer makes any non-zero
    // number with a positive exponent too large; the rest reads as zero.
    std::int64_t exponent = p_[-1] - '0';
    bool exponent_overflow = false;
    while (p_ != end_ && is_digit(*p_)) {
      exponent = exponent * 10 + (*p_ - '0');
      ++p_;
      if (exponent > std::numeric_limits<std::int32_t>::max()) {
        if (nonzero_digit && positive_exponent) return fail_consumed(json_message::kNumberOutOfRange);
        exponent_overflow = true;
        while (p_ != end_ && is_digit(*p_)) ++p_;
      }
    }
    if (exponent_overflow) {
      out = negative ? -0.0 : 0.0;
      return true;
    }
  }

  if (!is_float) {
    if (!negative) {
      out = significand;
    } else if (significand == 0) {
      out = -0.0;
    } else if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      out = static_cast<std::int64_t>(0 - significand);
    } else {
      is_float = true;
    }
    if (!is_float) return true;
  }
  return parse_double(start, out);
}

// Converts the already checked number text [start, p_) to the nearest double.
bool JsonLexer::parse_double(const char* start, JsonToken::Scalar& out) {
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(start, p_, value);
  if (ec == std::errc::result_out_of_range) {
    if (is_large_magnitude(start, p_)) return fail_consumed(json_message::kNumberOutOfRange);
    value = *start == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != p_) {
    return fail_consumed(json_message::kInvalidNumber);
  }
  out = value;
  return true;
}

}  // namespace brackfern::detail
