// Positions, errors, literals and the dispatch over a scalar's first byte.

#include "json_lexer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace brackfern::detail {

namespace {

// Yields -1 for any byte that is not a hex digit (for example 'G'), which decode_hex_escape treats
// as invalid.
constexpr int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Counts lines lazily: only the newlines between where the last count stopped and `at` are
// scanned, so asking for positions in increasing order costs one pass over the text overall.
JsonPos JsonLexer::position_at(const char* at) {
  if (at < lines_counted_to_) {
    // Behind the count: start again from the beginning (rare).
    line_ = 1;
    line_start_ = begin_;
    lines_counted_to_ = begin_;
  }
  const char* p = lines_counted_to_;
  while (const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(at - p))) {
    ++line_;
    p = static_cast<const char*>(newline) + 1;
    line_start_ = p;
  }
  lines_counted_to_ = at;
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Clamped so a line longer than 2^32 - 1 bytes reports the maximum column instead of wrapping.
  const auto column = std::min(static_cast<std::size_t>(at - line_start_), kMax);
  return JsonPos{line_, static_cast<std::uint32_t>(column)};
}

bool JsonLexer::fail_at(std::size_t index, std::string_view message) {
  const char* at = begin_ + index;
  const std::size_t newlines = static_cast<std::size_t>(std::count(begin_, at, '\n'));
  std::size_t column = index;
  if (newlines > 0) {
    const char* last = at;
    while (*(last - 1) != '\n') --last;
    column = static_cast<std::size_t>(at - last);
  }
  error_ = JsonError{std::string(message), newlines + 1, column};
  return false;
}

bool JsonLexer::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (p_ == end_) return fail_eof(json_message::kEofValue);
    const char c = *p_++;
    if (c != expected) return fail_consumed(json_message::kExpectedIdent);
  }
  return true;
}

bool JsonLexer::decode_hex_escape(std::uint32_t& value) {
  // Fewer than four bytes left: the whole rest counts as consumed, so the EOF error sits at the
  // end of the input.
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail_eof(json_message::kEofString);
  }
  int n = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(static_cast<unsigned char>(p_[i]));
    valid = valid && digit >= 0;
    // A non-hex digit's -1 is masked here, but the value is discarded because valid is then false.
    n = (n << 4) | (digit & 0xF);
  }
  p_ += 4;
  if (!valid) return fail_consumed(json_message::kInvalidEscape);
  value = static_cast<std::uint32_t>(n);
  return true;
}

bool JsonLexer::parse_scalar(JsonToken::Scalar& out) {
  // For a literal, `out` is set before its remaining bytes are checked, so on failure it holds the
  // value but false is returned.
  switch (*p_) {
    case 'n':
      ++p_;
      out = nullptr;
      return parse_ident("ull");
    case 't':
      ++p_;
      out = true;
      return parse_ident("rue");
    case 'f':
      ++p_;
      out = false;
      return parse_ident("alse");
    case '"':
      ++p_;
      return parse_string(out.emplace<std::string>());
    default:
      break;
  }
  if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return parse_number(out);
  // fail_here counts the offending byte itself as consumed.
  return fail_here(json_message::kExpectedValue);
}

}  // namespace brackfern::detail
