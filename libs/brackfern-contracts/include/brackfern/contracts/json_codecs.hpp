#pragma once

// How one value of a declared document (json_document.hpp) is read and
// written. A codec is a type with `using Value`, `static JsonResult<Value>
// read(JsonSource&)` and `template <class Writer> static void write(Writer&,
// const Value&)`. A writer offers text(utf8), ascii_text(text known to be
// ASCII), number(u64), boolean, null, array(range, write_element) and
// document(nested declared document); the file form, the tree and canonical
// JSON each have one.
//
// Ready: text, boolean, u64, u16, u8, bytes, from_str<T> (identifiers,
// timestamps, hashes), stored_timestamp, ascii_text<Parse, Print> (any other text form, e.g.
// hex), named_enum<E, kNames>, document<D>, array_of(codec).

#include <brackfern/contracts/json_read.hpp>
#include <brackfern/contracts/timestamp.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace brackfern::json_doc {

struct TextCodec {
  using Value = std::string;
  static JsonResult<Value> read(JsonSource& source) { return read_string(source); }
  template <class Writer>
  static void write(Writer& out, const Value& value) {
    out.text(value);
  }
};

template <class Number, JsonResult<Number> (*Read)(JsonSource&)>
struct NumberCodec {
  using Value = Number;
  static JsonResult<Value> read(JsonSource& source) { return Read(source); }
  template <class Writer>
  static void write(Writer& out, Value value) {
    out.number(std::uint64_t{value});
  }
};

struct BoolCodec {
  using Value = bool;
  static JsonResult<Value> read(JsonSource& source) { return read_bool(source); }
  template <class Writer>
  static void write(Writer& out, bool value) {
    out.boolean(value);
  }
};

// A value held as text that only ASCII can spell (identifiers, timestamps,
// hashes, hex): read through `Parse` (text -> std::expected<T, CoreError>),
// written as `Print` (a member function or function of the value) gives it.
template <auto Parse, auto Print>
struct AsciiTextCodec {
  using Value = typename std::invoke_result_t<decltype(Parse), std::string_view>::value_type;
  static JsonResult<Value> read(JsonSource& source) { return read_parsed(source, Parse); }
  template <class Writer>
  static void write(Writer& out, const Value& value) {
    out.ascii_text(std::invoke(Print, value));
  }
};

// An enumeration written as the name at its index in `Names` (an array of
// ASCII names in the enumeration's order).
template <class Enum, const auto& Names>
struct NamedEnumCodec {
  using Value = Enum;
  static JsonResult<Value> read(JsonSource& source) {
    auto index = read_enum_index(source, std::span<const std::string_view>(Names.data(), Names.size()));
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<Enum>(*index);
  }
  template <class Writer>
  static void write(Writer& out, Enum value) {
    out.ascii_text(Names[static_cast<std::size_t>(value)]);
  }
};

// A nested document with its own declaration (and `from_json`).
template <class Document>
struct DocumentCodec {
  using Value = Document;
  static JsonResult<Value> read(JsonSource& source) { return Document::from_json(source); }
  template <class Writer>
  static void write(Writer& out, const Value& value) {
    out.document(value);
  }
};

template <class Element>
struct ArrayCodec {
  using Value = std::vector<typename Element::Value>;
  static JsonResult<Value> read(JsonSource& source) { return read_array(source, &Element::read); }
  template <class Writer>
  static void write(Writer& out, const Value& value) {
    out.array(value, [](Writer& element_out, const auto& element) { Element::write(element_out, element); });
  }
};

inline constexpr TextCodec text{};
inline constexpr BoolCodec boolean{};
inline constexpr NumberCodec<std::uint64_t, &read_u64> u64{};
inline constexpr NumberCodec<std::uint16_t, &read_u16> u16{};
inline constexpr NumberCodec<std::uint8_t, &read_u8> u8{};
// Byte strings: arrays of integers 0–255.
inline constexpr ArrayCodec<NumberCodec<std::uint8_t, &read_u8>> bytes{};
template <auto Parse, auto Print>
inline constexpr AsciiTextCodec<Parse, Print> ascii_text{};
// Identifiers and timestamps: parsed with T::from_str, written with to_string.
template <class T>
inline constexpr AsciiTextCodec<&T::from_str, &T::to_string> from_str{};
// A timestamp the program will write back: read with from_stored_str (which
// refuses one whose year to_rfc3339 could not write again), written as
// from_str<Timestamp> writes it.
inline constexpr AsciiTextCodec<&Timestamp::from_stored_str, &Timestamp::to_string> stored_timestamp{};
template <class Enum, const auto& Names>
inline constexpr NamedEnumCodec<Enum, Names> named_enum{};
template <class Document>
inline constexpr DocumentCodec<Document> document{};
template <class Element>
constexpr ArrayCodec<Element> array_of(Element /*element*/) {
  return {};
}

}  // namespace brackfern::json_doc
