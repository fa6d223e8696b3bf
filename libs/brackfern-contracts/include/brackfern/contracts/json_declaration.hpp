#pragma once

// The declaration of a document's JSON members (see json_document.hpp for
// how one is written and what follows from it): presences, members, the
// declaration itself and the walks over its members in declaration and in
// canonical order.

#include <brackfern/contracts/json_read.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace brackfern::json_doc {

// ---- presence ----

struct Required {};
struct Optional {};
struct OmitEmpty {};
struct Nullable {};
struct NullableOrAbsent {};
inline constexpr Required required{};
inline constexpr Optional optional{};
inline constexpr OmitEmpty omit_empty{};
inline constexpr Nullable nullable{};
inline constexpr NullableOrAbsent nullable_or_absent{};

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

// Whether a member is part of the document's signed form (to_signed_tree).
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
    // Held here: a range over an element of the temporary names() returns
    // would outlive it.
    const auto names = declaration.names();
    for (const std::size_t i : order) {
      for (const char c : std::string_view(",\"")) out[at++] = c;
      for (const char c : names[i]) out[at++] = c;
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

}  // namespace brackfern::json_doc
