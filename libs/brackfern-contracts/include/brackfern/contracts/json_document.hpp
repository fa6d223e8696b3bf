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
// Presence: required (must occur; always written), optional (std::optional;
// absent or null reads as empty; written only with a value), omit_empty (a
// container; absent reads as empty, null is refused; written only when not
// empty), nullable (std::optional; must occur, null reads as empty; written
// as null when empty), nullable_or_absent (as nullable, but absent reads as
// empty too).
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
struct NullableOrAbsent {};
inline constexpr Required required{};
inline constexpr Optional optional{};
inline constexpr OmitEmpty omit_empty{};
inline constexpr Nullable nullable{};
inline constexpr NullableOrAbsent nullable_or_absent{};

// ---- the declaration ----

template <class Struct, class Field, class Presence, class Codec>
struct Member {
  using Value = typename Codec::Value;
  static_assert(std::is_same_v<Presence, Required>    ? std::is_same_v<Field, Value>
                : std::is_same_v<Presence, OmitEmpty> ? std::is_same_v<Field, Value>
                                                      : std::is_same_v<Field, std::optional<Value>>,
                "the field's type does not fit its presence and codec");

  std::string_view name;
  Field Struct::*field;

  // Whether the member is written at all.
  [[nodiscard]] constexpr bool present(const Struct& document) const {
    if constexpr (std::is_same_v<Presence, Optional>) return (document.*field).has_value();
    if constexpr (std::is_same_v<Presence, OmitEmpty>) return !(document.*field).empty();
    return true;
  }
  template <class Writer>
  void write(Writer& out, const Struct& document) const {
    const Field& value = document.*field;
    if constexpr (std::is_same_v<Presence, Required> || std::is_same_v<Presence, OmitEmpty>) {
      Codec::write(out, value);
    } else if (value) {
      Codec::write(out, *value);
    } else {
      out.null();
    }
  }
};

template <class Struct, class Field, class Presence, class Codec>
constexpr Member<Struct, Field, Presence, Codec> member(std::string_view name, Field Struct::*field,
                                                        Presence /*presence*/, Codec /*codec*/) {
  return {name, field};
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
  return {expecting, {members...}};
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

// ---- the reader ----

namespace detail {

// Where the reader keeps a member until the document is complete.
template <class M>
struct SlotOf;
template <class S, class F, class C>
struct SlotOf<Member<S, F, Required, C>> {
  using type = std::optional<F>;
};
template <class S, class F, class C>
struct SlotOf<Member<S, F, Nullable, C>> {
  using type = std::optional<F>;
};
template <class S, class F, class P, class C>
struct SlotOf<Member<S, F, P, C>> {
  using type = F;
};

template <class S, class F, class P, class C>
JsonField field_for(const Member<S, F, P, C>& m, typename SlotOf<Member<S, F, P, C>>::type& slot) {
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

template <class S, class F, class P, class C>
F take(const Member<S, F, P, C>& /*member*/, typename SlotOf<Member<S, F, P, C>>::type& slot) {
  if constexpr (std::is_same_v<P, Required> || std::is_same_v<P, Nullable>) {
    return std::move(*slot);  // read_object reported it missing otherwise
  } else {
    return std::move(slot);
  }
}

}  // namespace detail

// Reads T with the messages and positions of read_object: unknown members
// ignored, a missing required member reported by its first in declaration
// order. An aggregate is built from the members in declaration order.
template <Declared T>
JsonResult<T> read(JsonSource& source) {
  constexpr auto& declaration = kDeclaration<T>;
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> JsonResult<T> {
    std::tuple<typename detail::SlotOf<std::remove_cvref_t<decltype(std::get<I>(declaration.members))>>::type...> slots;
    const std::array<JsonField, declaration.size> fields{
        detail::field_for(std::get<I>(declaration.members), std::get<I>(slots))...};
    if (auto read = read_object(source, declaration.expecting, fields); !read) {
      return std::unexpected(std::move(read.error()));
    }
    if constexpr (std::is_aggregate_v<T>) {
      return T{detail::take(std::get<I>(declaration.members), std::get<I>(slots))...};
    } else {
      T document;
      ((document.*(std::get<I>(declaration.members).field) =
            detail::take(std::get<I>(declaration.members), std::get<I>(slots))),
       ...);
      return document;
    }
  }(std::make_index_sequence<declaration.size>{});
}

// read<T> for a document some of whose members are read apart: `more`
// fields (after the declared ones, for a missing member's report) read them,
// `adjust(member, field)` returns the field a declared member is read with
// (the one it is given, or one wrapped around it), and `make(values...)`
// builds T from the declared members' values in declaration order.
template <Declared T, std::size_t More, class Adjust, class Make>
JsonResult<T> read_with(JsonSource& source, const std::array<JsonField, More>& more, Adjust adjust, Make make) {
  constexpr auto& declaration = kDeclaration<T>;
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> JsonResult<T> {
    std::tuple<typename detail::SlotOf<std::remove_cvref_t<decltype(std::get<I>(declaration.members))>>::type...> slots;
    std::array<JsonField, declaration.size + More> fields{adjust(
        std::get<I>(declaration.members), detail::field_for(std::get<I>(declaration.members), std::get<I>(slots)))...};
    std::ranges::copy(more, fields.begin() + declaration.size);
    if (auto read = read_object(source, declaration.expecting, fields); !read) {
      return std::unexpected(std::move(read.error()));
    }
    return make(detail::take(std::get<I>(declaration.members), std::get<I>(slots))...);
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

}  // namespace brackfern::json_doc
