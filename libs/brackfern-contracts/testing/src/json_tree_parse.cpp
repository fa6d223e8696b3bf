// The whole-tree reading of a JSON text, built on the program's own lexer so
// that the reference meets every problem with the same message and position.

#include <brackfern/contracts/testing/json_tree.hpp>

#include <iterator>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json_lexer.hpp"
#include "member_names.hpp"

namespace brackfern {

namespace detail {

namespace {

// Containers with this many elements or members are long: their storage is
// large enough to come from pages of its own.
constexpr std::size_t kLongContainer = 1 << 14;

class TreeParser : public JsonLexer {
 public:
  TreeParser(std::string_view text, int open_containers)
      : JsonLexer(text, 0, open_containers),
        array_scratch_(kMaxJsonDepth + 1),
        object_scratch_(kMaxJsonDepth + 1),
        names_(kMaxJsonDepth + 1) {}

  std::expected<JsonValue, JsonError> parse_document() {
    JsonValue value;
    if (!parse_value(value) || !finish()) return take_error();
    return value;
  }

 private:
  bool parse_value(JsonValue& out) {
    skip_whitespace();
    if (p_ == end_) return fail_eof(json_message::kEofValue);
    out.begin = here();
    if (*p_ == '[') {
      if (!enter()) return false;
      ++p_;
      if (!parse_into_exact(array_scratch_, out.data.emplace<JsonValue::Array>(),
                            [this](JsonValue::Array& items) { return parse_array(items); })) {
        return false;
      }
      --depth_;
    } else if (*p_ == '{') {
      if (!enter()) return false;
      ++p_;
      if (!parse_into_exact(object_scratch_, out.data.emplace<JsonValue::Object>(),
                            [this](JsonValue::Object& members) { return parse_object(members); })) {
        return false;
      }
      --depth_;
    } else {
      JsonToken::Scalar scalar;
      if (!parse_scalar(scalar)) return false;
      std::visit([&out](auto& x) { out.data = std::move(x); }, scalar);
    }
    out.end = here();
    return true;
  }

  // Parses a container's elements into the scratch vector of the current
  // depth (which keeps its capacity from one container to the next), then
  // moves them into `out` allocated at its exact size: one allocation per
  // container instead of one per doubling, and no unused capacity kept. A
  // long container takes the scratch vector itself instead: the capacity
  // past its last element was never written, so it holds address space but
  // no memory, where a copy would need the container's memory twice.
  template <class Container, class Parse>
  bool parse_into_exact(std::vector<Container>& scratch_by_depth, Container& out, Parse parse) {
    Container& scratch = scratch_by_depth[static_cast<std::size_t>(depth_)];
    scratch.clear();
    const bool parsed = parse(scratch);
    if (parsed && scratch.size() >= kLongContainer) {
      out = std::move(scratch);
    } else if (parsed) {
      out.reserve(scratch.size());
      std::move(scratch.begin(), scratch.end(), std::back_inserter(out));
    }
    scratch.clear();
    return parsed;
  }

  bool parse_array(JsonValue::Array& items) {
    return walk_array([this, &items] { return parse_value(items.emplace_back()); });
  }

  bool parse_object(JsonValue::Object& members) {
    MemberNames& names = names_[static_cast<std::size_t>(depth_)];
    names.clear();
    const auto read_name = [this, &members, &names] {
      JsonMember& member = members.emplace_back();
      if (!parse_string(member.key)) return false;
      skip_whitespace();
      member.key_end = here();
      // A repeated name is reported after it and any white space that follows.
      if (!names.add(member.key)) return fail_consumed("duplicate field `" + member.key + "`");
      return true;
    };
    return walk_object(read_name, [this, &members] { return parse_value(members.back().value); });
  }

  std::vector<JsonValue::Array> array_scratch_;    // one per nesting depth
  std::vector<JsonValue::Object> object_scratch_;  // one per nesting depth
  // The names of the object open at each depth, to find a repeated one.
  std::vector<MemberNames> names_;
};

}  // namespace

std::expected<JsonValue, JsonError> parse_json_nested(std::string_view text, int open_containers) {
  if (open_containers < 0 || open_containers >= kMaxJsonDepth) open_containers = kMaxJsonDepth - 1;
  return TreeParser(text, open_containers).parse_document();
}

}  // namespace detail

std::expected<JsonValue, JsonError> parse_json(std::string_view text) {
  return detail::TreeParser(text, 0).parse_document();
}

}  // namespace brackfern
