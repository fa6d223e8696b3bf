// The file form of JSON: two spaces per level, `"name": value`, one element
// or member per line, empty containers as [] and {}, no trailing newline.
// The one-line form is the same tokens without that layout.

#include <brackfern/contracts/json_value.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>

#include "byte_scan.hpp"
#include "shortest_digits.hpp"

namespace brackfern {

namespace {

// How each byte is written inside a string: 0 as itself, otherwise the
// character after the backslash ('u' for the \u00XX form).
constexpr std::array<char, 256> make_escapes() {
  std::array<char, 256> escapes{};
  for (std::size_t b = 0; b < 0x20; ++b) escapes[b] = 'u';
  escapes['\b'] = 'b';
  escapes['\f'] = 'f';
  escapes['\n'] = 'n';
  escapes['\r'] = 'r';
  escapes['\t'] = 't';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  return escapes;
}
constexpr std::array<char, 256> kEscapes = make_escapes();

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const char escape = kEscapes[byte];
    if (escape == 0) continue;
    out.append(text.data() + start, i - start);
    out.push_back('\\');
    out.push_back(escape);
    if (escape == 'u') {
      out += "00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
  out.push_back('"');
}

// Shortest digits that read back as the same double, written as 1.5, 1.0,
// 0.001, 1e20 or 1.5e-7 (plain notation for magnitudes from 1e-5 to below
// 1e16, an exponent outside that). Non-finite numbers have no JSON form and
// are written as null.
void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const auto shortest = detail::shortest_digits(value);
  if (!shortest) {
    out += "null";
    return;
  }
  const std::string& digits = shortest->digits;
  const int length = static_cast<int>(digits.size());
  const int point = shortest->point;  // digits before the decimal point
  const bool negative = shortest->negative;
  if (negative) out.push_back('-');
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
}

enum class Layout { Pretty, OneLine };

// Before an element or member: the comma after the one before, then in the
// file form a line break and the indentation of `depth`.
void write_separator(std::string& out, bool first, std::size_t depth, Layout layout) {
  if (!first) out.push_back(',');
  if (layout == Layout::OneLine) return;
  out.push_back('\n');
  out.append(depth * 2, ' ');
}

void write_value(std::string& out, const JsonValue& value, std::size_t depth, Layout layout) {
  std::visit(
      [&out, depth, layout](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          char buffer[24];
          const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
          out.append(buffer, end);
        } else if constexpr (std::is_same_v<T, double>) {
          write_double(out, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          write_string(out, x);
        } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
          if (x.empty()) {
            out += "[]";
            return;
          }
          out.push_back('[');
          for (std::size_t i = 0; i < x.size(); ++i) {
            write_separator(out, i == 0, depth + 1, layout);
            write_value(out, x[i], depth + 1, layout);
          }
          if (layout == Layout::Pretty) write_separator(out, true, depth, layout);
          out.push_back(']');
        } else {
          static_assert(std::is_same_v<T, JsonValue::Object>);
          if (x.empty()) {
            out += "{}";
            return;
          }
          out.push_back('{');
          for (std::size_t i = 0; i < x.size(); ++i) {
            write_separator(out, i == 0, depth + 1, layout);
            write_string(out, x[i].key);
            out += layout == Layout::Pretty ? ": " : ":";
            write_value(out, x[i].value, depth + 1, layout);
          }
          if (layout == Layout::Pretty) write_separator(out, true, depth, layout);
          out.push_back('}');
        }
      },
      value.data);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  write_string(out, text);
}

std::string write_pretty_json(const JsonValue& value) {
  std::string out;
  write_value(out, value, 0, Layout::Pretty);
  return out;
}

void append_pretty_json(std::string& out, const JsonValue& value, std::size_t depth) {
  write_value(out, value, depth, Layout::Pretty);
}

std::string write_one_line_json(const JsonValue& value) {
  std::string out;
  write_value(out, value, 0, Layout::OneLine);
  return out;
}

// What the file form adds to the one-line form, and nothing else: every line
// feed, the indentation after it (spaces right after a line feed: strings
// hold no raw line feed), and the space after each member name's colon (a
// space after `":` where that quote ends a string, as it does unless an odd
// run of backslashes escapes it). The text is taken 64 bytes at a time; the
// bytes to keep are copied a run at a time.
class OneLineWriter {
 public:
  OneLineWriter(std::string_view pretty, char* to) : text_(pretty.data()), to_(to) {}

  // Takes the 64 bytes at `block`, which mirror those at `at` of the text;
  // only the lowest `valid` bits count. The 128 bytes at `block` must be
  // readable, and the output must have room for 64 bytes more than it keeps
  // (runs are copied 64 bytes at a time).
  void take(const char* at, const char* block, std::uint64_t valid) {
    const detail::ByteKinds kinds = detail::classify(block);
    const std::uint64_t space = kinds.space & valid;
    const std::uint64_t starts = ((kinds.line_feed << 1) | continues_indent_) & space;
    const std::uint64_t indent = space & ~(space + starts);
    std::uint64_t after_name = space & ((kinds.colon << 1) | (colon_ >> 63)) & ((kinds.quote << 2) | (quote_ >> 62));
    for (std::uint64_t candidates = after_name; candidates != 0; candidates &= candidates - 1) {
      const int i = std::countr_zero(candidates);
      if (escaped_quote(at + i - 2)) after_name &= ~(std::uint64_t{1} << i);
    }
    continues_indent_ = ((kinds.line_feed | indent) >> 63) & 1;
    colon_ = kinds.colon;
    quote_ = kinds.quote;

    for (std::uint64_t keep = valid & ~(kinds.line_feed | indent | after_name); keep != 0;
         keep &= keep + (keep & (~keep + 1))) {
      const int first = std::countr_zero(keep);
      const std::uint64_t inverted = ~(keep >> first);
      const auto length = static_cast<std::size_t>(inverted != 0 ? std::countr_zero(inverted) : 64);
      std::memcpy(to_, block + first, 64);
      to_ += length;
    }
  }

  [[nodiscard]] char* end() const { return to_; }

 private:
  // Whether the quote at `quote` is preceded by an odd run of backslashes.
  [[nodiscard]] bool escaped_quote(const char* quote) const {
    const char* run = quote;
    while (run > text_ && run[-1] == '\\') --run;
    return (quote - run) % 2 == 1;
  }

  const char* text_;
  char* to_;
  std::uint64_t continues_indent_ = 1;  // the last block ended in a line feed or indentation
  std::uint64_t colon_ = 0;             // the kinds of the last block
  std::uint64_t quote_ = 0;
};

void append_one_line_of_pretty(std::string& out, std::string_view pretty) {
  // The one-line form is never longer; the room for it, and for one more
  // 64-byte copy, is not cleared first. (g++ 12 may hand the operation more
  // room than asked for, so its count is not used.)
  const std::size_t kept = out.size();
  out.resize_and_overwrite(kept + pretty.size() + 64, [pretty, kept](char* begin, std::size_t) {
    OneLineWriter writer(pretty, begin + kept);
    const char* at = pretty.data();
    const char* const end = at + pretty.size();
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    for (; end - at >= 128; at += 64) writer.take(at, at, kAll);
    // The last bytes are taken from a copy that can be read beyond them.
    for (; at < end; at += 64) {
      const auto count = static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - at, 64));
      char block[128] = {};
      std::memcpy(block, at, count);
      writer.take(at, block, count == 64 ? kAll : (std::uint64_t{1} << count) - 1);
    }
    return static_cast<std::size_t>(writer.end() - begin);
  });
}

}  // namespace brackfern
