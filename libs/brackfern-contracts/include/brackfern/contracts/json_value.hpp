#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brackfern {

// Where a piece of JSON text ended: line is 1-based, column counts the bytes
// consumed on that line. Values built in code carry {0, 0}.
struct JsonPos {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// The JSON reader's error: one message and the position at which the problem
// was found. Debug form: Error("message", line: L, column: C).
struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  [[nodiscard]] std::string debug() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

struct JsonMember;

// A JSON value that keeps unsigned, signed and floating numbers apart and
// object members in document order. Every value read from text remembers
// where it began and ended; every member remembers where the colon after its
// name is (after any white space following the name).
class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::vector<JsonMember>;
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

  JsonValue();
  JsonValue(std::nullptr_t);      // NOLINT
  JsonValue(bool b);              // NOLINT
  JsonValue(std::uint64_t u);     // NOLINT
  JsonValue(std::int64_t i);      // NOLINT
  JsonValue(double d);            // NOLINT
  JsonValue(std::string s);       // NOLINT
  JsonValue(std::string_view s);  // NOLINT
  JsonValue(const char* s);       // NOLINT
  JsonValue(Array a);             // NOLINT
  JsonValue(Object o);            // NOLINT

  // An integer that is negative is held as signed, any other as unsigned,
  // exactly as the reader would hold the same number.
  static JsonValue integer(std::int64_t i);
  static JsonValue empty_object();
  static JsonValue empty_array();

  [[nodiscard]] bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  [[nodiscard]] bool is_object() const { return std::holds_alternative<Object>(data); }
  [[nodiscard]] bool is_array() const { return std::holds_alternative<Array>(data); }
  [[nodiscard]] bool is_string() const { return std::holds_alternative<std::string>(data); }
  [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&data); }
  [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&data); }
  [[nodiscard]] Array* as_array() { return std::get_if<Array>(&data); }
  [[nodiscard]] const Object* as_object() const { return std::get_if<Object>(&data); }
  [[nodiscard]] Object* as_object() { return std::get_if<Object>(&data); }

  // Appends a member to an object value (which must be an object). Used by
  // the documents' writers, which add members in their declaration order.
  JsonValue& add(std::string key, JsonValue value);
  // First member named `key`, or nullptr (also when this is not an object).
  [[nodiscard]] const JsonValue* find(std::string_view key) const;

  Storage data;
  JsonPos begin;  // just before the value's first byte
  JsonPos end;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  JsonPos key_end;
};

// Defined here, where JsonMember is complete: a value holding an object
// needs its members' type whole.
inline JsonValue::JsonValue() : data(nullptr) {}
inline JsonValue::JsonValue(std::nullptr_t) : data(nullptr) {}
inline JsonValue::JsonValue(bool b) : data(b) {}
inline JsonValue::JsonValue(std::uint64_t u) : data(u) {}
inline JsonValue::JsonValue(std::int64_t i) : data(i) {}
inline JsonValue::JsonValue(double d) : data(d) {}
inline JsonValue::JsonValue(std::string s) : data(std::move(s)) {}
inline JsonValue::JsonValue(std::string_view s) : data(std::string(s)) {}
inline JsonValue::JsonValue(const char* s) : data(std::string(s)) {}
inline JsonValue::JsonValue(Array a) : data(std::move(a)) {}
inline JsonValue::JsonValue(Object o) : data(std::move(o)) {}
inline JsonValue JsonValue::integer(std::int64_t i) {
  return i < 0 ? JsonValue(i) : JsonValue(static_cast<std::uint64_t>(i));
}
inline JsonValue JsonValue::empty_object() {
  return JsonValue(Object{});
}
inline JsonValue JsonValue::empty_array() {
  return JsonValue(Array{});
}

// Deep equality of kind and content (positions are ignored; member order counts).
[[nodiscard]] bool operator==(const JsonValue& a, const JsonValue& b);

// The file form: two spaces per level, "name": value, empty containers as
// [] and {}, standard escaping with non-ASCII written raw, no trailing newline.
[[nodiscard]] std::string write_pretty_json(const JsonValue& value);

// Appends `value` in the file form as it stands `depth` levels deep (its
// inner lines indented by depth + 1 levels, its closing bracket by depth), so
// that a long document can be written one part at a time:
// write_pretty_json(v) is what append_pretty_json appends at depth 0.
void append_pretty_json(std::string& out, const JsonValue& value, std::size_t depth);

// Appends `text` as a JSON string as both forms write it: quotes, a
// backslash before " and \, the short escapes \b \f \n \r \t, \u00XX for
// the other control characters, every other byte raw.
void append_json_string(std::string& out, std::string_view text);

// The one-line form, for output that scripts read line by line: the file
// form's tokens without its layout ("name":value, a comma and nothing else
// between members and elements), no trailing newline.
[[nodiscard]] std::string write_one_line_json(const JsonValue& value);

// Appends `pretty`, a value as append_pretty_json wrote it at any depth, in
// the one-line form: exactly what write_one_line_json gives for that value,
// without reading it into one. Text the writer did not write comes out
// unspecified (but never reads beyond `pretty`).
void append_one_line_of_pretty(std::string& out, std::string_view pretty);

}  // namespace brackfern
