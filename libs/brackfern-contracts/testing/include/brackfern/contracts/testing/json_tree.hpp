#pragma once

// A whole JSON text read into one tree, and documents read back out of a
// tree: the reference that the program's text reader is checked against by
// the tests, the fuzz targets and the bench tools. The program itself reads
// documents straight from their text and never builds such a tree.

#include <brackfern/contracts/json_read.hpp>
#include <brackfern/contracts/json_value.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace brackfern {

// Parses one JSON document. Only whitespace may follow it. A member name that
// occurs twice in one object is refused ("duplicate field `x`", just after
// the second name, before the colon). Messages and positions are those of the program's JSON
// reader ("EOF while parsing a value" at line 1, column 0 for empty input,
// "trailing characters", "expected `,` or `}`", ...). Nesting deeper than 128
// levels is refused with "recursion limit exceeded".
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json(std::string_view text);

namespace detail {
// parse_json for a value that stands inside `open_containers` arrays or
// objects of a larger document: the nesting limit counts them too. Positions
// are those within `text`.
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json_nested(std::string_view text, int open_containers);
}  // namespace detail

// The next value of `source` read whole into a tree, a member name repeated
// in one object refused just after the name.
[[nodiscard]] JsonResult<JsonValue> read_json_value(JsonSource& source);

// Reads a parsed value (which must outlive the source); positions are those
// the values carry.
class TreeSource final : public JsonSource {
 public:
  explicit TreeSource(const JsonValue& root) : next_(&root) {}

  [[nodiscard]] JsonResult<JsonKind> peek() override;
  [[nodiscard]] JsonResult<JsonToken> token() override;
  [[nodiscard]] std::expected<void, JsonError> skip(DuplicateMembers duplicates = DuplicateMembers::Refuse) override;
  [[nodiscard]] std::expected<void, JsonError> enter_array() override;
  [[nodiscard]] std::expected<void, JsonError> enter_object() override;
  [[nodiscard]] JsonResult<bool> next_element() override;
  [[nodiscard]] JsonResult<std::optional<std::string>> next_member(JsonPos& key_end) override;
  [[nodiscard]] JsonPos closed_at() override { return closed_at_; }
  [[nodiscard]] std::unique_ptr<JsonSource> reread_next() override { return std::make_unique<TreeSource>(*next_); }

 private:
  struct Open {
    const JsonValue* container;
    std::size_t next = 0;
  };
  const JsonValue* next_;
  std::vector<Open> open_;
  JsonPos closed_at_;
};

// The document that `read` (JsonSource& -> JsonResult<T>) reads from a
// parsed tree.
template <class Read>
[[nodiscard]] auto read_tree_with(const JsonValue& value, Read&& read) -> std::invoke_result_t<Read, JsonSource&> {
  TreeSource source(value);
  return std::invoke(std::forward<Read>(read), source);
}

// The document T read from a parsed tree.
template <class T>
[[nodiscard]] JsonResult<T> read_tree(const JsonValue& value) {
  return read_tree_with(value, [](JsonSource& source) { return T::from_json(source); });
}

}  // namespace brackfern
