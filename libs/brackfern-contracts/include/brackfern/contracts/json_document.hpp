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
//
// Presence: required (must occur; always written), optional (std::optional;
// absent or null reads as empty; written only with a value), omit_empty (a
// container; absent reads as empty, null is refused; written only when not
// empty), nullable (std::optional; must occur, null reads as empty; written
// as null when empty).
//
// The codecs (how one value is read and written) are in json_codecs.hpp.

#include <brackfern/contracts/json_codecs.hpp>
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

// ---- presence ----

struct Required {};
struct Optional {};
struct OmitEmpty {};
struct Nullable {};
inline constexpr Required required{};
inline constexpr Optional optional{};
inline constexpr OmitEmpty omit_empty{};
inline constexpr Nullable nullable{};

// ---- the declaration ----

// Where a member's value lives: a field of the document, or a field of one
// of its parts (a document whose members are spread over a header struct).
template <class Struct, class Field>
struct FieldOf {
  Field Struct::*field;
  [[nodiscard]] constexpr const Field& in(const Struct& document) const { return document.*field; }
  [[nodiscard]] constexpr Field& in(Struct& document) const { return document.*field; }
};
template <class Struct, class Part, class Field>
struct FieldOfPart {
  Part Struct::*part;
  Field Part::*field;
  [[nodiscard]] constexpr const Field& in(const Struct& document) const { return (document.*part).*field; }
  [[nodiscard]] constexpr Field& in(Struct& document) const { return (document.*part).*field; }
};

// Whether a member is part of the document's signed form (signed_form()).
struct Signed {};
struct NotSigned {};

template <class Struct, class Field, class Presence, class Codec, class Access = FieldOf<Struct, Field>,
          class Signing = Signed>
struct Member {
  using Value = typename Codec::Value;
  static_assert(std::is_same_v<Presence, Required>    ? std::is_same_v<Field, Value>
                : std::is_same_v<Presence, OmitEmpty> ? std::is_same_v<Field, Value>
                                                      : std::is_same_v<Field, std::optional<Value>>,
                "the field's type does not fit its presence and codec");
  // The document's own field, so that an aggregate can be built from it.
  static constexpr bool direct = std::is_same_v<Access, FieldOf<Struct, Field>>;

  std::string_view name;
  Access access;

  [[nodiscard]] constexpr const Field& of(const Struct& document) const { return access.in(document); }
  [[nodiscard]] constexpr Field& of(Struct& document) const { return access.in(document); }

  // Whether the member is written at all in the file form.
  [[nodiscard]] constexpr bool present(const Struct& document) const {
    if constexpr (std::is_same_v<Presence, Optional>) return of(document).has_value();
    if constexpr (std::is_same_v<Presence, OmitEmpty>) return !of(document).empty();
    return true;
  }
  // Whether it is written in the signed form: every signed member is, an
  // absent optional as null and an empty container as empty, so that what
  // is signed does not depend on what the file form leaves out.
  static constexpr bool is_signed = std::is_same_v<Signing, Signed>;

  template <class Writer>
  void write(Writer& out, const Struct& document) const {
    const Field& value = of(document);
    if constexpr (std::is_same_v<Presence, Required> || std::is_same_v<Presence, OmitEmpty>) {
      Codec::write(out, value);
    } else if (value) {
      Codec::write(out, *value);
    } else {
      out.null();
    }
  }

  // The same member, left out of the signed form (the signature itself).
  [[nodiscard]] constexpr Member<Struct, Field, Presence, Codec, Access, NotSigned> not_signed() const {
    return {name, access};
  }
};

template <class Struct, class Field, class Presence, class Codec>
constexpr Member<Struct, Field, Presence, Codec> member(std::string_view name, Field Struct::*field,
                                                        Presence /*presence*/, Codec /*codec*/) {
  return {name, {field}};
}

// A member kept in `part` of the document.
template <class Struct, class Part, class Field, class Presence, class Codec>
constexpr Member<Struct, Field, Presence, Codec, FieldOfPart<Struct, Part, Field>> member(
    std::string_view name, Part Struct::*part, Field Part::*field, Presence /*presence*/, Codec /*codec*/) {
  return {name, {part, field}};
}

// Names are written without escaping (canonical JSON leaves ASCII names as
// they are); they must not need any.
constexpr bool plain_name(std::string_view name) {
  return !name.empty() &&
         std::ranges::all_of(name, [](char c) { return c > 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

// The order in which canonical JSON writes `names`: by their bytes.
template <std::size_t N>
constexpr std::array<std::size_t, N> byte_order(const std::array<std::string_view, N>& names) {
  std::array<std::size_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = i;
  std::ranges::sort(order, [&names](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  return order;
}

template <class... Members>
struct Declaration {
  std::string_view expecting;  // "struct Name", for "invalid type: ..., expected struct Name"
  UnknownMembers unknown;      // what the reader does with a member it does not declare
  std::tuple<Members...> members;

  static constexpr std::size_t size = sizeof...(Members);

  [[nodiscard]] constexpr std::array<std::string_view, size> names() const {
    return std::apply([](const auto&... m) { return std::array<std::string_view, size>{m.name...}; }, members);
  }
  // Member indexes in canonical (byte) order of their names.
  [[nodiscard]] constexpr std::array<std::size_t, size> canonical_order() const { return byte_order(names()); }
  [[nodiscard]] constexpr bool well_formed() const {
    const auto all = names();
    if (!std::ranges::all_of(all, plain_name)) return false;
    const auto order = canonical_order();
    for (std::size_t i = 1; i < size; ++i) {
      if (all[order[i - 1]] == all[order[i]]) return false;
    }
    return true;
  }
};

template <class... Members>
constexpr Declaration<Members...> declare(std::string_view expecting, Members... members) {
  return {expecting, UnknownMembers::Ignore, {members...}};
}

// A document that refuses members it does not declare ("unknown field").
template <class... Members>
constexpr Declaration<Members...> declare(std::string_view expecting, UnknownMembers unknown, Members... members) {
  return {expecting, unknown, {members...}};
}

struct Undeclared {};

// Specialised once for each document type.
template <class T>
inline constexpr Undeclared kDeclaration{};

template <class T>
concept Declared = !std::is_same_v<std::remove_cvref_t<decltype(kDeclaration<T>)>, Undeclared>;

// Calls visit(member) for each member, in declaration order or in
// canonical order.
template <class T, class Visit>
constexpr void for_each_member(Visit&& visit) {
  constexpr auto& declaration = kDeclaration<T>;
  static_assert(declaration.well_formed(), "member names must be distinct and need no escaping");
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (visit(std::get<I>(declaration.members)), ...);
  }(std::make_index_sequence<declaration.size>{});
}

// `,"name":` for each member in canonical order, one after another, so that
// the canonical writer puts a member's name down in one piece.
template <class T>
struct CanonicalNames {
  static constexpr auto& declaration = kDeclaration<T>;
  static constexpr auto order = declaration.canonical_order();
  static constexpr std::array<std::size_t, declaration.size + 1> starts = [] {
    std::array<std::size_t, declaration.size + 1> at{};
    for (std::size_t k = 0; k < declaration.size; ++k) at[k + 1] = at[k] + declaration.names()[order[k]].size() + 4;
    return at;
  }();
  static constexpr std::array<char, starts.back()> text = [] {
    std::array<char, starts.back()> out{};
    std::size_t at = 0;
    for (const std::size_t i : order) {
      for (const char c : std::string_view(",\"")) out[at++] = c;
      for (const char c : declaration.names()[i]) out[at++] = c;
      for (const char c : std::string_view("\":")) out[at++] = c;
    }
    return out;
  }();
  // The k-th member's `,"name":`.
  static constexpr std::string_view token(std::size_t k) {
    return {text.data() + starts[k], starts[k + 1] - starts[k]};
  }
};

// Calls visit(member, token) for each member in canonical order, with its
// CanonicalNames token.
template <class T, class Visit>
constexpr void for_each_member_canonically(Visit&& visit) {
  using Names = CanonicalNames<T>;
  static_assert(Names::declaration.well_formed(), "member names must be distinct and need no escaping");
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (visit(std::get<Names::order[K]>(Names::declaration.members), Names::token(K)), ...);
  }(std::make_index_sequence<Names::declaration.size>{});
}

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
                       if constexpr (std::is_same_v<P, Optional> || std::is_same_v<P, Nullable>) {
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

}  // namespace detail

// Reads T with the messages and positions of read_object: unknown members
// ignored or refused as declared, a missing required member reported by its
// first in declaration order. An aggregate whose fields are the members is
// built from them in declaration order; any other T by its constructor from
// the member values in declaration order, or else default-made and filled.
template <Declared T>
JsonResult<T> read(JsonSource& source) {
  constexpr auto& declaration = kDeclaration<T>;
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> JsonResult<T> {
    std::tuple<typename detail::SlotOf<std::remove_cvref_t<decltype(std::get<I>(declaration.members))>>::type...> slots;
    const std::array<JsonField, declaration.size> fields{
        detail::field_for(std::get<I>(declaration.members), std::get<I>(slots))...};
    if (auto read = read_object(source, declaration.expecting, fields, declaration.unknown); !read) {
      return std::unexpected(std::move(read.error()));
    }
    constexpr bool all_direct = (std::remove_cvref_t<decltype(std::get<I>(declaration.members))>::direct && ...);
    if constexpr (std::is_aggregate_v<T> && all_direct) {
      return T{detail::take(std::get<I>(declaration.members), std::get<I>(slots))...};
    } else if constexpr (std::is_constructible_v<T, decltype(detail::take(std::get<I>(declaration.members),
                                                                          std::get<I>(slots)))...>) {
      return T(detail::take(std::get<I>(declaration.members), std::get<I>(slots))...);
    } else {
      T document;
      ((std::get<I>(declaration.members).of(document) =
            detail::take(std::get<I>(declaration.members), std::get<I>(slots))),
       ...);
      return document;
    }
  }(std::make_index_sequence<declaration.size>{});
}

// ---- the file form ----

// Appends T as append_pretty_json(to_tree(document), depth) would: members
// in declaration order, absent ones left out.
class PrettyWriter {
 public:
  PrettyWriter(std::string& out, std::size_t depth) : out_(out), depth_(depth) {}

  void text(std::string_view value) { append_json_string(out_, value); }
  void ascii_text(std::string_view value) { append_json_string(out_, value); }
  void number(std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out_.append(digits, end);
  }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void null() { out_ += "null"; }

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
    for_each_member<T>([&](const auto& m) {
      if (!m.present(value)) return;
      line(first);
      out_.push_back('"');
      out_.append(m.name);
      out_.append("\": ");
      m.write(*this, value);
    });
    --depth_;
    if (first) {
      out_.push_back('}');  // no member present: "{}"
      return;
    }
    line(true);
    out_.push_back('}');
  }

 private:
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
    for_each_member<T>([&](const auto& m) {
      if (!m.present(value)) return;
      JsonValue member_value;
      TreeWriter writer(member_value);
      m.write(writer, value);
      value_.add(std::string(m.name), std::move(member_value));
    });
  }

 private:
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
