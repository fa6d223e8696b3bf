// Documents read out of a parsed tree: the reference reading, value by value
// as the text source hands them out.

#include <brackfern/contracts/testing/json_tree.hpp>

#include <string>
#include <utility>
#include <variant>

#include "member_names.hpp"

namespace brackfern {

namespace {

JsonKind kind_of(const JsonValue& v) {
  switch (v.data.index()) {
    case 0:
      return JsonKind::Null;
    case 1:
      return JsonKind::Boolean;
    case 2:
    case 3:
    case 4:
      return JsonKind::Number;
    case 5:
      return JsonKind::String;
    case 6:
      return JsonKind::Array;
    default:
      return JsonKind::Object;
  }
}

// The member whose name repeats an earlier one of its object, the first in
// document order (a name comes before its value), or nullptr.
const JsonMember* first_repeated_member(const JsonValue& v) {
  if (const JsonValue::Array* items = v.as_array()) {
    for (const JsonValue& item : *items) {
      if (const JsonMember* repeated = first_repeated_member(item)) return repeated;
    }
  } else if (const JsonValue::Object* members = v.as_object()) {
    detail::MemberNames names;
    for (const JsonMember& member : *members) {
      if (!names.add(member.key)) return &member;
      if (const JsonMember* repeated = first_repeated_member(member.value)) return repeated;
    }
  }
  return nullptr;
}

}  // namespace

JsonResult<JsonKind> TreeSource::peek() {
  return kind_of(*next_);
}

JsonResult<JsonToken> TreeSource::token() {
  JsonToken token;
  token.kind = kind_of(*next_);
  token.begin = next_->begin;
  if (token.is_container()) {
    token.end = token.begin;
    return token;
  }
  token.end = next_->end;
  std::visit(
      [&token](const auto& x) {
        if constexpr (std::is_constructible_v<JsonToken::Scalar, decltype(x)>) token.scalar = x;
      },
      next_->data);
  return token;
}

// A tree built by parse_json has no repeated names; one built in code may.
std::expected<void, JsonError> TreeSource::skip(DuplicateMembers duplicates) {
  if (duplicates == DuplicateMembers::Keep) return {};
  if (const JsonMember* repeated = first_repeated_member(*next_)) {
    return std::unexpected(json_error_at(repeated->key_end, "duplicate field `" + repeated->key + "`"));
  }
  return {};
}

std::expected<void, JsonError> TreeSource::enter_array() {
  open_.push_back(Open{next_});
  return {};
}

std::expected<void, JsonError> TreeSource::enter_object() {
  open_.push_back(Open{next_});
  return {};
}

JsonResult<bool> TreeSource::next_element() {
  Open& open = open_.back();
  const JsonValue::Array& items = *open.container->as_array();
  if (open.next == items.size()) {
    closed_at_ = open.container->end;
    open_.pop_back();
    return false;
  }
  next_ = &items[open.next++];
  return true;
}

JsonResult<std::optional<std::string>> TreeSource::next_member(JsonPos& key_end) {
  Open& open = open_.back();
  const JsonValue::Object& members = *open.container->as_object();
  if (open.next == members.size()) {
    closed_at_ = open.container->end;
    open_.pop_back();
    return std::optional<std::string>();
  }
  const JsonMember& member = members[open.next++];
  key_end = member.key_end;
  next_ = &member.value;
  return std::optional<std::string>(member.key);
}

}  // namespace brackfern
