#pragma once

// A document's JSON members declared once; its reader, its file-form writer,
// its tree and (brackfern/crypto/canonical_document.hpp) its canonical
// writer all follow the declaration:
//
//   namespace brackfern::json_doc {
//   template <>
//   inline constexpr auto kDeclaration<Target> =
//       declare("struct Target",  // what "invalid type: ..., expected" names
//               member("target_type", &Target::target_type, required, text),
//               member("target_id", &Target::target_id, optional, text));
//   }
//
// A new member is one more member(name, &T::field, presence, codec) line,
// placed where the struct declares the field (readers build aggregates in
// declaration order, and the file form writes members in that order).
//
// A member kept in a part of the document names the part too:
// member("key_id", &Envelope::header, &Header::key_id, required, ...). A
// document read from such members is built by its constructor from the
// member values in declaration order. declare(expecting,
// UnknownMembers::Refuse, members...) refuses members it does not declare.
// A document that is signed has a signed form (to_signed_tree) beside its
// file form: every member but those declared .not_signed(), absent ones
// written as null or empty rather than left out.
//
// Presence: required (must occur; always written), optional (std::optional;
// absent or null reads as empty; written only with a value), omit_empty (a
// container; absent reads as empty, null is refused; written only when not
// empty), nullable (std::optional; must occur, null reads as empty; written
// as null when empty), nullable_or_absent (as nullable, but absent reads as
// empty too).
//
// The codecs (how one value is read and written) are in json_codecs.hpp.

#include <brackfern/contracts/json_codecs.hpp>
#include <brackfern/contracts/json_declaration.hpp>
#include <brackfern/contracts/json_read.hpp>
#include <brackfern/contracts/json_value.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace brackfern::json_doc {

// ---- the reader ----

namespace detail {

// Where the reader keeps a member until the document is complete.
template <class M>
struct SlotOf;
template <class S, class F, class C, class A, class G>
struct SlotOf<Member<S, F, Required, C, A, G>> {
  using type = std::optional<F>;
};
template <class S, class F, class C, class A, class G>
struct SlotOf<Member<S, F, Nullable, C, A, G>> {
  using type = std::optional<F>;
};
template <class S, class F, class P, class C, class A, class G>
struct SlotOf<Member<S, F, P, C, A, G>> {
  using type = F;
};

template <class S, class F, class P, class C, class A, class G>
JsonField field_for(const Member<S, F, P, C, A, G>& m, typename SlotOf<Member<S, F, P, C, A, G>>::type& slot) {
  constexpr bool is_required = std::is_same_v<P, Required> || std::is_same_v<P, Nullable>;
  return JsonField{m.name, is_required, [&slot](JsonSource& source) -> std::expected<void, JsonError> {
                     auto got = [&source] {
                       if constexpr (std::is_same_v<P, Optional> || std::is_same_v<P, Nullable> ||
                                     std::is_same_v<P, NullableOrAbsent>) {
                         return read_nullable(source, &C::read);
                       } else {
                         return C::read(source);
                       }
                     }();
                     if (!got) return std::unexpected(std::move(got.error()));
                     slot = std::move(*got);
                     return {};
                   }};
}

template <class S, class F, class P, class C, class A, class G>
F take(const Member<S, F, P, C, A, G>& /*member*/, typename SlotOf<Member<S, F, P, C, A, G>>::type& slot) {
  if constexpr (std::is_same_v<P, Required> || std::is_same_v<P, Nullable>) {
    return std::move(*slot);  // read_object reported it missing otherwise
  } else {
    return std::move(slot);
  }
}

// Stores each value in the member declared at its place.
template <class T, std::size_t... I, class... Values>
void assign_members(T& document, std::index_sequence<I...> /*members*/, Values&&... values) {
  ((std::get<I>(kDeclaration<T>.members).of(document) = std::forward<Values>(values)), ...);
}

// T from its members' values in declaration order: an aggregate whose
// fields are the members by aggregate initialisation, any other T by its
// constructor from the values, or else default-made and filled. (A function
// of its own: clang instantiates every branch of an `if constexpr` in a
// generic lambda.)
template <class T, class... Values>
T build_document(Values&&... values) {
  constexpr bool all_direct = std::apply(
      [](const auto&... m) { return (std::remove_cvref_t<decltype(m)>::direct && ...); }, kDeclaration<T>.members);
  if constexpr (std::is_aggregate_v<T> && all_direct) {
    return T{std::forward<Values>(values)...};
  } else if constexpr (std::is_constructible_v<T, Values...>) {
    return T(std::forward<Values>(values)...);
  } else {
    T document;
    assign_members(document, std::index_sequence_for<Values...>{}, std::forward<Values>(values)...);
    return document;
  }
}

}  // namespace detail

// Reads T with the messages and positions of read_object, some of its
// members read apart: `more` fields (after the declared ones, for a missing
// member's report) read them, `adjust(member, field)` returns the field a
// declared member is read with (the one it is given, or one wrapped around
// it), and `make(values...)` builds T from the declared members' values in
// declaration order.
template <Declared T, std::size_t More, class Adjust, class Make>
JsonResult<T> read_with(JsonSource& source, const std::array<JsonField, More>& more, Adjust adjust, Make make) {
  constexpr auto& declaration = kDeclaration<T>;
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> JsonResult<T> {
    std::tuple<typename detail::SlotOf<std::remove_cvref_t<decltype(std::get<I>(declaration.members))>>::type...> slots;
    std::array<JsonField, declaration.size + More> fields{adjust(
        std::get<I>(declaration.members), detail::field_for(std::get<I>(declaration.members), std::get<I>(slots)))...};
    std::ranges::copy(more, fields.begin() + declaration.size);
    if (auto read = read_object(source, declaration.expecting, fields, declaration.unknown); !read) {
      return std::unexpected(std::move(read.error()));
    }
    return make(detail::take(std::get<I>(declaration.members), std::get<I>(slots))...);
  }(std::make_index_sequence<declaration.size>{});
}

// Reads T: unknown members ignored or refused as declared, a missing
// required member reported by its first in declaration order; T is built as
// detail::build_document builds it.
template <Declared T>
JsonResult<T> read(JsonSource& source) {
  return read_with<T>(
      source, std::array<JsonField, 0>{}, [](const auto& /*member*/, JsonField&& field) { return std::move(field); },
      [](auto&&... values) { return detail::build_document<T>(std::forward<decltype(values)>(values)...); });
}

// ---- the file form ----

// A number, boolean or null as the file form and canonical JSON both write it.
inline void append_scalar(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}
inline void append_scalar(std::string& out, bool value) {
  out += value ? "true" : "false";
}
inline void append_scalar(std::string& out, std::nullptr_t) {
  out += "null";
}

// Appends T as append_pretty_json(to_tree(document), depth) would: members
// in declaration order, absent ones left out.
class PrettyWriter {
 public:
  PrettyWriter(std::string& out, std::size_t depth) : out_(out), depth_(depth) {}

  void text(std::string_view value) { append_json_string(out_, value); }
  void ascii_text(std::string_view value) { append_json_string(out_, value); }
  void number(std::uint64_t value) { append_scalar(out_, value); }
  void boolean(bool value) { append_scalar(out_, value); }
  void null() { append_scalar(out_, nullptr); }
  // A value that is only a tree (a payload with no declaration of its own).
  void tree(const JsonValue& value) { append_pretty_json(out_, value, depth_); }

  template <class Range, class WriteElement>
  void array(const Range& items, WriteElement write_element) {
    if (std::ranges::empty(items)) {
      out_ += "[]";
      return;
    }
    out_.push_back('[');
    bool first = true;
    ++depth_;
    for (const auto& item : items) {
      line(first);
      write_element(*this, item);
    }
    --depth_;
    line(true);
    out_.push_back(']');
  }

  template <Declared T>
  void document(const T& value) {
    bool first = true;
    out_.push_back('{');
    ++depth_;
    members(value, first);
    close_object(first);
  }

  // An internally tagged variant: the member `tag_name` naming it first,
  // then the variant's own members.
  template <Declared T>
  void tagged_document(std::string_view tag_name, std::string_view tag, const T& value) {
    bool first = true;
    out_.push_back('{');
    ++depth_;
    member_name(tag_name, first);
    ascii_text(tag);
    members(value, first);
    close_object(first);
  }

 private:
  void member_name(std::string_view name, bool& first) {
    line(first);
    out_.push_back('"');
    out_.append(name);
    out_.append("\": ");
  }
  template <Declared T>
  void members(const T& value, bool& first) {
    for_each_member<T>([&](const auto& m) {
      if (!m.present(value)) return;
      member_name(m.name, first);
      m.write(*this, value);
    });
  }
  void close_object(bool first) {
    --depth_;
    if (first) {
      out_.push_back('}');  // no member present: "{}"
      return;
    }
    line(true);
    out_.push_back('}');
  }

  // Before an element or member (or a closing bracket): a comma after the
  // one before, a line break and the indentation of the current depth.
  void line(bool& first) {
    if (!first) out_.push_back(',');
    first = false;
    out_.push_back('\n');
    out_.append(depth_ * 2, ' ');
  }
  void line(bool&& first) { line(first); }

  std::string& out_;
  std::size_t depth_;
};

template <Declared T>
void append_pretty(std::string& out, const T& document, std::size_t depth) {
  PrettyWriter writer(out, depth);
  writer.document(document);
}

// ---- the tree ----

// Builds the JsonValue of a document, for callers that still want a tree.
class TreeWriter {
 public:
  explicit TreeWriter(JsonValue& value) : value_(value) {}

  void text(std::string_view value) { value_ = JsonValue(value); }
  void ascii_text(std::string_view value) { value_ = JsonValue(value); }
  void number(std::uint64_t value) { value_ = JsonValue(value); }
  void boolean(bool value) { value_ = JsonValue(value); }
  void null() { value_ = JsonValue(nullptr); }
  // A value that is only a tree (a payload with no declaration of its own).
  void tree(JsonValue value) { value_ = std::move(value); }

  template <class Range, class WriteElement>
  void array(const Range& items, WriteElement write_element) {
    JsonValue::Array out;
    out.reserve(std::ranges::size(items));
    for (const auto& item : items) {
      TreeWriter element(out.emplace_back());
      write_element(element, item);
    }
    value_ = JsonValue(std::move(out));
  }

  template <Declared T>
  void document(const T& value) {
    value_ = JsonValue::empty_object();
    add_members(value);
  }

  // An internally tagged variant: the member `tag_name` naming it first,
  // then the variant's own members.
  template <Declared T>
  void tagged_document(std::string_view tag_name, std::string_view tag, const T& value) {
    value_ = JsonValue::empty_object();
    value_.add(std::string(tag_name), JsonValue(tag));
    add_members(value);
  }

 private:
  template <Declared T>
  void add_members(const T& value) {
    for_each_member<T>([&](const auto& m) {
      if (!m.present(value)) return;
      JsonValue member_value;
      TreeWriter writer(member_value);
      m.write(writer, value);
      value_.add(std::string(m.name), std::move(member_value));
    });
  }

  JsonValue& value_;
};

template <Declared T>
JsonValue to_tree(const T& document) {
  JsonValue out;
  TreeWriter writer(out);
  writer.document(document);
  return out;
}

// The tree of the document's signed form: every member but those declared
// not_signed(), an absent optional as null and an empty container as empty.
// Nested documents keep their file form.
template <Declared T>
JsonValue to_signed_tree(const T& document) {
  JsonValue out = JsonValue::empty_object();
  for_each_member<T>([&](const auto& m) {
    if constexpr (std::remove_cvref_t<decltype(m)>::is_signed) {
      JsonValue member_value;
      TreeWriter writer(member_value);
      m.write(writer, document);
      out.add(std::string(m.name), std::move(member_value));
    }
  });
  return out;
}

}  // namespace brackfern::json_doc
