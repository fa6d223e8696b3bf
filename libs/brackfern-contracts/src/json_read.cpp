/*
 * Reads typed values from a JsonSource and builds the errors, with line and column, that these
 * reads report. Each scalar reader takes one token through read_scalar and checks which
 * alternative it holds; narrower unsigned types are also checked against their range. Error text
 * names the token found through describe_json_token, which uses float_display for doubles.
 * read_object enters an object and walks its members with next_member, passing each known name to
 * its field's read callback. Unknown names are refused or skipped, any repeated name is an error,
 * and required fields are checked once the closing brace has been read.
 */
#include <brackfern/contracts/json_read.hpp>

#include <brackfern/contracts/debug_quote.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "member_names.hpp"
#include "shortest_digits.hpp"

namespace brackfern {

namespace {

// A finite double the way the reader shows it: the shortest digits that read
// back as the same number, in plain decimal notation (never an exponent),
// with ".0" when there is no fractional part: 1.5, 1.0, 100000000000000000000.0.
std::string float_display(double value) {
  const auto shortest = detail::shortest_digits(value);
  // An empty result from shortest_digits is shown as 0.0, with no sign.
  if (!shortest) return "0.0";
  const std::string& digits = shortest->digits;
  const long point = shortest->point;
  const long length = static_cast<long>(digits.size());
  std::string out = shortest->negative ? "-" : "";
  // The point is the count of digits before the decimal point; for example, digits "1" with point
  // -2 give 0.001.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else {
    // For example, digits "15" with point 1 split into 1.5.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

template <class T>
JsonResult<T> read_unsigned(const JsonToken& token, std::string_view name) {
  if (const auto* u = std::get_if<std::uint64_t>(&token.scalar)) {
    // The range check happens before the narrowing cast: for u16, 65535 passes and 70000 becomes
    // "invalid value: integer `70000`, expected u16".
    if (*u <= std::numeric_limits<T>::max()) return static_cast<T>(*u);
    return std::unexpected(
        json_error_at(token, "invalid value: integer `" + std::to_string(*u) + "`, expected " + std::string(name)));
  }
  // A negative integer is never accepted here, whatever its size; the message quotes it, for
  // example integer `-1`.
  if (const auto* i = std::get_if<std::int64_t>(&token.scalar)) {
    return std::unexpected(
        json_error_at(token, "invalid value: integer `" + std::to_string(*i) + "`, expected " + std::string(name)));
  }
  // Doubles, strings, booleans, null and containers are reported as a wrong type rather than a
  // wrong value.
  return std::unexpected(json_invalid_type(token, name));
}

}  // namespace

std::string JsonError::debug() const {
  return "Error(" + debug_quote(message) + ", line: " + std::to_string(line) + ", column: " + std::to_string(column) +
         ")";
}

JsonError json_error_at(const JsonToken& token, std::string message) {
  // Errors built from a token point just past its end.
  return json_error_at(token.end, std::move(message));
}

JsonError json_error_at(JsonPos pos, std::string message) {
  return JsonError{std::move(message), pos.line, pos.column};
}

JsonError json_invalid_type(const JsonToken& token, std::string_view expected) {
  // A container is judged by its opening bracket, before reading into it.
  const JsonPos at = token.is_container() ? token.begin : token.end;
  return json_error_at(at, "invalid type: " + describe_json_token(token) + ", expected " + std::string(expected));
}

std::string describe_json_token(const JsonToken& token) {
  if (token.kind == JsonKind::Array) return "sequence";
  if (token.kind == JsonKind::Object) return "map";
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "boolean `true`" : "boolean `false`";
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          return "integer `" + std::to_string(x) + "`";
        } else if constexpr (std::is_same_v<T, double>) {
          return "floating point `" + float_display(x) + "`";
        } else {
          static_assert(std::is_same_v<T, std::string>);
          return "string " + debug_quote(x);
        }
      },
      token.scalar);
}

// Two names read as "`a` or `b`" and three or more read as "one of `a`, `b`, `c`"; an empty list
// gives its own sentence.
std::string expected_names_text(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return "there are no fields";
    case 1:
      return "`" + std::string(names[0]) + "`";
    case 2:
      return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    default:
      break;
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

namespace {

// Reads the next value as a token and hands it to `judge` (const JsonToken&
// -> JsonResult<T>).
template <class Judge>
auto read_scalar(JsonSource& source, Judge judge) -> decltype(judge(std::declval<const JsonToken&>())) {
  auto token = source.token();
  // A source error is passed on unchanged, and judge is not called.
  if (!token) return std::unexpected(std::move(token.error()));
  return judge(*token);
}

JsonResult<std::size_t> tag_index(const JsonToken& token, std::span<const std::string_view> names) {
  const std::string* s = token.as_string();
  if (s == nullptr) return std::unexpected(json_invalid_type(token, "variant identifier"));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first matching name decides the index, so a repeated entry in names is never returned.
    if (names[i] == *s) return i;
  }
  std::string message = "unknown variant `" + *s + "`, ";
  // An empty list is tested here so that the text says variants, not the "there are no fields" of
  // expected_names_text.
  message += names.empty() ? std::string("there are no variants") : "expected " + expected_names_text(names);
  return std::unexpected(json_error_at(token, std::move(message)));
}

}  // namespace

JsonResult<bool> read_bool(JsonSource& source) {
  return read_scalar(source, [](const JsonToken& token) -> JsonResult<bool> {
    if (const auto* b = std::get_if<bool>(&token.scalar)) return *b;
    return std::unexpected(json_invalid_type(token, "a boolean"));
  });
}

JsonResult<std::uint64_t> read_u64(JsonSource& source) {
  return read_scalar(source, [](const JsonToken& token) { return read_unsigned<std::uint64_t>(token, "u64"); });
}

JsonResult<std::uint16_t> read_u16(JsonSource& source) {
  return read_scalar(source, [](const JsonToken& token) { return read_unsigned<std::uint16_t>(token, "u16"); });
}

JsonResult<std::uint8_t> read_u8(JsonSource& source) {
  return read_scalar(source, [](const JsonToken& token) { return read_unsigned<std::uint8_t>(token, "u8"); });
}

JsonResult<std::string> read_string(JsonSource& source) {
  auto token = source.token();
  if (!token) return std::unexpected(std::move(token.error()));
  // The token is local, so its string is moved out instead of copied.
  if (std::string* s = std::get_if<std::string>(&token->scalar)) return std::move(*s);
  return std::unexpected(json_invalid_type(*token, "a string"));
}

JsonResult<std::size_t> read_tag_index(JsonSource& source, std::span<const std::string_view> names) {
  return read_scalar(source, [names](const JsonToken& token) { return tag_index(token, names); });
}

JsonResult<std::size_t> read_enum_index(JsonSource& source, std::span<const std::string_view> names) {
  return read_scalar(source, [names](const JsonToken& token) -> JsonResult<std::size_t> {
    // Only a string or the object form names a variant; any other value is
    // refused at its first byte.
    if (token.kind != JsonKind::String && token.kind != JsonKind::Object) {
      // The error is placed one column after the token's beginning.
      return std::unexpected(json_error_at(JsonPos{token.begin.line, token.begin.column + 1}, "expected value"));
    }
    return tag_index(token, names);
  });
}

namespace {

std::expected<void, JsonError> enter(JsonSource& source, JsonKind kind, std::string_view expecting) {
  auto token = source.token();
  if (!token) return std::unexpected(std::move(token.error()));
  // The kind is checked before entering, so a wrong value is reported as an invalid type at its
  // own position and the container is never opened.
  if (token->kind != kind) return std::unexpected(json_invalid_type(*token, expecting));
  return kind == JsonKind::Array ? source.enter_array() : source.enter_object();
}

}  // namespace

std::expected<void, JsonError> enter_array(JsonSource& source, std::string_view expecting) {
  return enter(source, JsonKind::Array, expecting);
}

std::expected<void, JsonError> enter_object(JsonSource& source, std::string_view expecting) {
  return enter(source, JsonKind::Object, expecting);
}

std::expected<void, JsonError> read_object(JsonSource& source, std::string_view expecting,
                                           std::span<const JsonField> fields, UnknownMembers unknown) {
  // An entry error (wrong kind or a source error) ends the read before any member is looked at.
  if (auto entered = enter_object(source, expecting); !entered) return entered;
  // Which fields were present: on the stack for every document's field
  // count, so reading an object allocates nothing of its own.
  constexpr std::size_t kInlineFields = 32;
  // Objects with up to 32 fields use this array; when there are more, the vector below is sized to
  // the field count and used instead.
  std::array<bool, kInlineFields> seen_inline{};
  std::vector<bool> seen_heap(fields.size() > kInlineFields ? fields.size() : 0, false);
  // Marks field i as present; true when it was present already.
  const auto mark_seen = [&](std::size_t i) {
    // Both branches return the earlier state of the flag and leave it set.
    if (fields.size() > kInlineFields) return seen_heap[i] ? true : (seen_heap[i] = true, false);
    return std::exchange(seen_inline[i], true);
  };
  const auto was_seen = [&](std::size_t i) { return fields.size() > kInlineFields ? seen_heap[i] : seen_inline[i]; };
  detail::MemberNames unknown_seen;  // names of the unknown members met so far
  for (;;) {
    JsonPos key_end;
    auto name = source.next_member(key_end);
    if (!name) return std::unexpected(std::move(name.error()));
    // An empty name means the closing brace has been read.
    if (!*name) break;
    std::size_t index = 0;
    while (index < fields.size() && fields[index].name != **name) ++index;
    const bool known = index < fields.size();
    // Unknown names are recorded too, so a repeated unknown member is also refused; add returning
    // false means the name was already present.
    const bool repeated = known ? mark_seen(index) : !unknown_seen.add(**name);
    // A repeat is reported at the end of its key, before its value is read.
    if (repeated) return std::unexpected(json_error_at(key_end, "duplicate field `" + **name + "`"));
    if (known) {
      // The field's callback must consume exactly its value from the source; its error is returned
      // as it stands.
      if (auto read = fields[index].read(source); !read) return read;
      continue;
    }
    if (unknown == UnknownMembers::Refuse) {
      std::vector<std::string_view> names;
      names.reserve(fields.size());
      for (const JsonField& field : fields) names.push_back(field.name);
      // With no fields declared, the message becomes "unknown field `x`, there are no fields".
      std::string message = "unknown field `" + **name + "`, ";
      if (!names.empty()) message += "expected ";
      message += expected_names_text(names);
      return std::unexpected(json_error_at(key_end, std::move(message)));
    }
    // Under the non-refusing policy the unknown value is still stepped over and checked by the
    // source, but nothing of it is kept.
    if (auto skipped = source.skip(); !skipped) return skipped;
  }
  // Required fields are checked only after the whole object is read, so any member error is
  // reported first; the missing-field error points just past the closing brace.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !was_seen(i)) {
      return std::unexpected(json_error_at(source.closed_at(), "missing field `" + std::string(fields[i].name) + "`"));
    }
  }
  return {};
}

}  // namespace brackfern
