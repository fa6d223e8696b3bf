// Decoding an entry from the spans its check recorded: every value is
// known to be in the writer's form, so each is read without judging it
// again, and only within its span. Each member is decoded as its declared
// codec's written kind says, into the field the declaration names.

#include "written_form.hpp"

#include <brackfern/audit/written_entry.hpp>
#include <brackfern/contracts/hex.hpp>

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

namespace brackfern {
namespace {

using written::EntrySpans;
using written::Kind;
using written::MemberAt;
using written::Span;

// Lower-case hex digits, checked already, into `out`.
void hex_into(const char* digits, std::span<std::uint8_t> out) {
  static_cast<void>(decode_hex_into<HexDigits::LowerCase>(std::string_view(digits, 2 * out.size()), out));
}

template <class Id>
Id uuid(Span value) {
  // Each group of the 8-4-4-4-12 form after its hyphen.
  constexpr std::array<std::size_t, 5> kStart{1, 10, 15, 20, 25};
  constexpr std::array<std::size_t, 5> kBytes{4, 2, 2, 2, 6};
  Uuid uuid;
  std::size_t at = 0;
  for (std::size_t i = 0; i < kStart.size(); ++i) {
    hex_into(value.begin + kStart[i], std::span(uuid.bytes).subspan(at, kBytes[i]));
    at += kBytes[i];
  }
  return Id::from_uuid(uuid);
}

// A checked string's text with the writer's escapes undone.
void text(Span value, std::string& out) {
  out.clear();
  const std::string_view written = value.unquoted();
  for (std::size_t i = 0; i < written.size();) {
    const std::size_t escape = std::min(written.find('\\', i), written.size());
    out.append(written, i, escape - i);
    if (escape == written.size()) break;
    const char kind = written[escape + 1];
    i = escape + 2;
    switch (kind) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        std::array<std::uint8_t, 2> code{};
        hex_into(written.data() + i, code);
        out.push_back(static_cast<char>(code[1]));
        i += 4;
        break;
      }
      default:
        out.push_back(kind);
        break;  // a quote or a backslash
    }
  }
}

ContentHash hash(Span value) {
  std::array<std::uint8_t, 32> digest{};
  hex_into(value.begin + 8, digest);
  return ContentHash(value.begin[1] == 'b' ? HashAlgorithm::Blake3 : HashAlgorithm::Sha256, digest);
}

Signature signature(Span value) {
  std::array<std::uint8_t, 64> bytes{};
  hex_into(value.begin + 1, bytes);
  return Signature(bytes);
}

void bytes(Span value, ByteString& out) {
  out.clear();
  written::for_each_byte(value, [&out](std::uint8_t byte) { out.push_back(byte); });
}

template <class D>
D placeholder();

// A value of a member's type to decode into the first time: every one is
// overwritten.
template <class Value, Kind kKind>
Value placeholder_value() {
  if constexpr (kKind == Kind::Uuid) return Value::from_uuid(Uuid{});
  if constexpr (kKind == Kind::Slug) return Value::from_static("x");
  if constexpr (kKind == Kind::Timestamp) return Timestamp::from_unix(0);
  if constexpr (kKind == Kind::Hash) return ContentHash(HashAlgorithm::Blake3, std::array<std::uint8_t, 32>{});
  if constexpr (kKind == Kind::Signature) return Signature(std::array<std::uint8_t, 64>{});
  if constexpr (kKind == Kind::Document) return placeholder<Value>();
  if constexpr (kKind != Kind::Uuid && kKind != Kind::Slug && kKind != Kind::Timestamp && kKind != Kind::Hash &&
                kKind != Kind::Signature && kKind != Kind::Document) {
    return Value{};
  }
}

template <class D, std::size_t I>
auto placeholder_field() {
  using M = MemberAt<D, I>;
  using Field = typename M::Parts::Field;
  if constexpr (std::is_same_v<Field, typename M::Value>) {
    return placeholder_value<typename M::Value, M::kind>();
  } else {
    return Field{};
  }
}

template <class D>
D placeholder() {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return D{placeholder_field<D, I>()...};
  }(std::make_index_sequence<json_doc::kDeclaration<D>.size>{});
}

template <class D>
bool decode(const written::Spans<D>& spans, D& out, const EntrySpans& entry, std::size_t depth);

// D's I-th member's value, present in the text and standing at `depth`,
// into `out`; strings and byte strings reuse their storage. False when a
// nested element no longer checks: the text changed underneath.
template <class D, std::size_t I>
bool decode_value(Span value, typename MemberAt<D, I>::Value& out, const EntrySpans& entry, std::size_t depth) {
  using M = MemberAt<D, I>;
  using Value = typename M::Value;
  if constexpr (M::kind == Kind::Uuid) {
    out = uuid<Value>(value);
  } else if constexpr (M::kind == Kind::Slug) {
    if (value.unquoted() != out.str()) out = *Value::from_str(value.unquoted());
  } else if constexpr (M::kind == Kind::Timestamp) {
    out = *Timestamp::from_rfc3339_exact(value.unquoted());
  } else if constexpr (M::kind == Kind::Hash) {
    out = hash(value);
  } else if constexpr (M::kind == Kind::Signature) {
    out = signature(value);
  } else if constexpr (M::kind == Kind::EnumName) {
    out = *enum_from_name<Value>(value.unquoted());
  } else if constexpr (M::kind == Kind::Text) {
    text(value, out);
  } else if constexpr (M::kind == Kind::Count) {
    out = written::count_value(value);
  } else if constexpr (M::kind == Kind::Bytes) {
    bytes(value, out);
  } else if constexpr (M::kind == Kind::Document) {
    using Nested = written::NestedAt<D, I>;
    return decode<Nested>(entry.of<Nested>(), out, entry, depth);
  } else {
    static_assert(M::kind == Kind::Documents);
    using Element = written::NestedAt<D, I>;
    std::size_t count = 0;
    bool whole = true;
    const bool checked = written::for_each_element<Element>(value, depth, [&](const written::Spans<Element>& spans) {
      if (count == out.size()) out.emplace_back();
      whole = decode<Element>(spans, out[count++], entry, depth + 1) && whole;
    });
    out.resize(count);
    return checked && whole;
  }
  return true;
}

// D's I-th member into its field; a member left out clears it.
template <class D, std::size_t I>
bool decode_member(Span value, D& out, const EntrySpans& entry, std::size_t depth) {
  using M = MemberAt<D, I>;
  auto& field = M::member.of(out);
  if constexpr (!std::is_same_v<typename M::Parts::Field, typename M::Value>) {
    if (!value.present()) {
      field.reset();
      return true;
    }
    if (!field) field.emplace(placeholder_value<typename M::Value, M::kind>());
    return decode_value<D, I>(value, *field, entry, depth);
  } else {
    if constexpr (M::omitted_when_empty) {
      if (!value.present()) {
        field.clear();
        return true;
      }
    }
    return decode_value<D, I>(value, field, entry, depth);
  }
}

// The document D standing at `depth`, from its spans.
template <class D>
bool decode(const written::Spans<D>& spans, D& out, const EntrySpans& entry, std::size_t depth) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (decode_member<D, I>(spans[I], out, entry, depth + 1) && ...);
  }(std::make_index_sequence<json_doc::kDeclaration<D>.size>{});
}

}  // namespace

std::size_t read_written_entry(std::string_view text, std::size_t depth, std::optional<SignedAuditEvent>& out) {
  EntrySpans spans;
  const std::size_t length = written::check_entry(text, depth, spans);
  if (length == 0) return 0;
  if (!out) out.emplace(placeholder<SignedAuditEvent>());
  return decode<SignedAuditEvent>(spans.of<SignedAuditEvent>(), *out, spans, depth) ? length : 0;
}

}  // namespace brackfern
