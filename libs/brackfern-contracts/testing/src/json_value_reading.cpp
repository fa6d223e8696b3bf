// A value read whole out of any source, the way a test's document that holds
// arbitrary JSON reads its value.

#include <brackfern/contracts/testing/json_tree.hpp>

#include <string>
#include <utility>
#include <variant>

#include "member_names.hpp"

namespace brackfern {

namespace {

// Reads each element whole through read_json_value in order. The first error from the source or an
// element is returned, and the elements read so far stay in `items`.
std::expected<void, JsonError> read_array_into(JsonSource& source, JsonValue::Array& items) {
  if (auto entered = source.enter_array(); !entered) return entered;
  for (;;) {
    auto more = source.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    // False means the array has closed, and the caller takes the end position from closed_at().
    if (!*more) return {};
    auto item = read_json_value(source);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
}

std::expected<void, JsonError> read_object_into(JsonSource& source, JsonValue::Object& members) {
  if (auto entered = source.enter_object(); !entered) return entered;
  // Each object gets its own set of names, so the same name in a sibling or nested object is not a
  // repeat.
  detail::MemberNames names;
  for (;;) {
    JsonPos key_end;
    auto next = source.next_member(key_end);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!next->has_value()) return {};
    std::string name = std::move(next->value());
    // The repeat is refused before its value is read, at the position after the name that the
    // source reported.
    if (!names.add(name)) return std::unexpected(json_error_at(key_end, "duplicate field `" + name + "`"));
    auto value = read_json_value(source);
    if (!value) return std::unexpected(std::move(value.error()));
    members.push_back(JsonMember{std::move(name), std::move(*value), key_end});
  }
}

}  // namespace

JsonResult<JsonValue> read_json_value(JsonSource& source) {
  auto token = source.token();
  if (!token) return std::unexpected(std::move(token.error()));
  JsonValue out;
  // A scalar ends where its token ends; a container ends where the source reports closing it,
  // after its last element or member.
  out.begin = token->begin;
  std::expected<void, JsonError> read;
  if (token->kind == JsonKind::Array) {
    read = read_array_into(source, out.data.emplace<JsonValue::Array>());
  } else if (token->kind == JsonKind::Object) {
    read = read_object_into(source, out.data.emplace<JsonValue::Object>());
  } else {
    std::visit([&out](auto& x) { out.data = std::move(x); }, token->scalar);
    out.end = token->end;
    return out;
  }
  if (!read) return std::unexpected(std::move(read.error()));
  out.end = source.closed_at();
  return out;
}

}  // namespace brackfern
