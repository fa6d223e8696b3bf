#pragma once

// The pieces of the program's JSON reader that every way of reading shares:
// positions and errors, white space, literals, strings and numbers, and the
// walk over an array's elements or an object's members. A reader derives
// from JsonLexer and decides what becomes of each value (the text source
// hands values out one at a time and steps over the ignored ones).
//
// Problems are reported with the messages and positions of the reader the
// documents were designed against. Positions: line is 1-based; column is the
// number of bytes consumed on the line when the problem was found. A byte
// that is itself the problem counts as consumed; running out of input
// reports the end of the input.

#include <brackfern/contracts/json_read.hpp>
#include <brackfern/contracts/json_value.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

namespace brackfern::detail {

// Containers open at once before the reader gives up; the limit is reached
// when this many are open (so 127 nested levels read, 128 do not).
inline constexpr int kMaxJsonDepth = 128;

namespace json_message {
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace json_message

// Where a string's text goes when only its checking matters.
struct DiscardedText {
  void append(const char* /*first*/, const char* /*last*/) {}
  void push_back(char /*c*/) {}
};

class JsonLexer {
 public:
  // Reads `text` from byte `from` on, inside `open_containers` arrays or
  // objects already open (the nesting limit counts them too).
  JsonLexer(std::string_view text, std::size_t from, int open_containers)
      : begin_(text.data()),
        p_(text.data() + from),
        end_(text.data() + text.size()),
        line_start_(text.data()),
        lines_counted_to_(text.data()),
        depth_(open_containers) {}

  [[nodiscard]] std::size_t offset(const char* at) const { return static_cast<std::size_t>(at - begin_); }
  [[nodiscard]] std::size_t offset() const { return offset(p_); }
  [[nodiscard]] std::string_view rest() const { return {p_, static_cast<std::size_t>(end_ - p_)}; }
  [[nodiscard]] std::string_view whole_text() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }

  // Lines are counted only when a position is asked for, from where the
  // last count stopped: stepping over a long stretch of text costs nothing
  // until a position after it is needed.
  [[nodiscard]] JsonPos here() { return position_at(p_); }
  [[nodiscard]] JsonPos position_at(const char* at);

  // The error recorded last, handed over once.
  [[nodiscard]] std::unexpected<JsonError> take_error() { return std::unexpected(std::move(*error_)); }
  void forget_error() { error_.reset(); }

  void skip_whitespace() {
    while (p_ != end_) {
      const char c = *p_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++p_;
    }
  }

  // After the document: only white space may follow.
  [[nodiscard]] bool finish() {
    skip_whitespace();
    return p_ == end_ || fail_here(json_message::kTrailingCharacters);
  }

 protected:
  // ---- errors ----

  // Records the error at byte offset `index` (the bytes before it count as
  // consumed) and returns false for the caller to pass up.
  bool fail_at(std::size_t index, std::string_view message);
  // The problem is the byte at p_ (counted), or the end of the input.
  bool fail_here(std::string_view message) { return fail_at(p_ == end_ ? offset(end_) : offset(p_) + 1, message); }
  // The problem was found with everything up to p_ consumed.
  bool fail_consumed(std::string_view message) { return fail_at(offset(p_), message); }
  bool fail_eof(std::string_view message) { return fail_at(offset(end_), message); }

  // ---- structure ----

  bool enter() {
    if (++depth_ >= kMaxJsonDepth) return fail_here(json_message::kRecursionLimit);
    return true;
  }

  // The rest of `null`, `true` or `false` after its first byte.
  bool parse_ident(std::string_view rest);

  // A scalar whose first byte is at p_ (white space skipped, not at the end).
  bool parse_scalar(JsonToken::Scalar& out);

  // The elements of an array whose `[` was consumed, each through
  // `read_element`, up to and with its `]`.
  template <class ReadElement>
  bool walk_array(ReadElement read_element) {
    using namespace json_message;
    skip_whitespace();
    if (p_ == end_) return fail_eof(kEofList);
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!read_element()) return false;
      skip_whitespace();
      if (p_ == end_) return fail_eof(kEofList);
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return fail_here(kExpectedListCommaOrEnd);
      ++p_;
      skip_whitespace();
      if (p_ == end_) return fail_eof(kEofValue);
      if (*p_ == ']') return fail_here(kTrailingComma);
    }
  }

  // The members of an object whose `{` was consumed, up to and with its `}`:
  // `read_name` reads a name whose opening quote was consumed (and the white
  // space after it), `read_value` the value after the colon.
  template <class ReadName, class ReadValue>
  bool walk_object(ReadName read_name, ReadValue read_value) {
    using namespace json_message;
    skip_whitespace();
    if (p_ == end_) return fail_eof(kEofObject);
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (*p_ != '"') return fail_here(kKeyMustBeString);
      ++p_;
      if (!read_name()) return false;
      if (p_ == end_) return fail_eof(kEofObject);
      if (*p_ != ':') return fail_here(kExpectedColon);
      ++p_;
      if (!read_value()) return false;
      skip_whitespace();
      if (p_ == end_) return fail_eof(kEofObject);
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return fail_here(kExpectedObjectCommaOrEnd);
      ++p_;
      skip_whitespace();
      if (p_ == end_) return fail_eof(kEofValue);
      if (*p_ == '}') return fail_here(kTrailingComma);
    }
  }

  // ---- strings (json_string.hpp) ----

  // Reads the rest of a string whose opening quote was consumed, appending
  // its text (escapes decoded) to `out` (a std::string, or DiscardedText).
  template <class Text>
  bool parse_string(Text& out);
  template <class Text>
  bool parse_escape(Text& out);
  template <class Text>
  bool parse_unicode_escape(Text& out);
  // Four hex digits after "\u"; all four are consumed before they are judged.
  bool decode_hex_escape(std::uint32_t& value);

  // ---- numbers (json_number.cpp) ----

  bool parse_number(JsonToken::Scalar& out);
  bool parse_double(const char* start, JsonToken::Scalar& out);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::uint32_t line_ = 1;
  const char* line_start_;
  const char* lines_counted_to_;
  std::optional<JsonError> error_;
  int depth_ = 0;
};

}  // namespace brackfern::detail

#include "json_string.hpp"
