#pragma once

// The written form of an audit log entry, as the file writer gives it, read
// by one check that records where each member's value stands. Listing,
// signed bytes and decoding then read those spans, each bounded by its end.
// The members, their order, their presence and what each value must be all
// come from the documents' declarations (audit_documents.hpp): what a value
// must look like follows from its codec.

#include <brackfern/audit/audit_documents.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace brackfern::written {

// What a member's value is, as far as reading its text goes.
enum class Kind : std::uint8_t {
  Uuid,       // an identifier: the hyphenated lower-case form
  Slug,       // a slug identifier
  Timestamp,  // the RFC 3339 text to_rfc3339 gives
  Hash,       // "blake3:" or "sha256:" and 64 lower-case hex digits
  Signature,  // 128 lower-case hex digits
  EnumName,   // one of an enumeration's JSON names
  Text,       // free text, with the writer's escapes
  Count,      // an unsigned integer
  Bytes,      // an array of integers 0-255
  Document,   // a nested declared document
  Documents,  // an array of declared documents
};

template <class T>
inline constexpr bool kIsSlugId = false;
template <class Tag>
inline constexpr bool kIsSlugId<SlugId<Tag>> = true;

// The written kind of a value held as ASCII text, by the type it stands for.
template <class Value>
consteval Kind ascii_text_kind() {
  if constexpr (std::is_same_v<Value, brackfern::Timestamp>) return Kind::Timestamp;
  if constexpr (std::is_same_v<Value, ContentHash>) return Kind::Hash;
  if constexpr (std::is_same_v<Value, brackfern::Signature>) return Kind::Signature;
  if constexpr (kIsSlugId<Value>) return Kind::Slug;
  if constexpr (requires(Uuid uuid) { Value::from_uuid(uuid); }) return Kind::Uuid;
}

// The written kind of each codec the audit documents use; any other codec
// does not compile here.
template <class Codec>
struct KindOf;
template <>
struct KindOf<json_doc::TextCodec> : std::integral_constant<Kind, Kind::Text> {};
template <JsonResult<std::uint64_t> (*Read)(JsonSource&)>
struct KindOf<json_doc::NumberCodec<std::uint64_t, Read>> : std::integral_constant<Kind, Kind::Count> {};
template <JsonResult<std::uint8_t> (*Read)(JsonSource&)>
struct KindOf<json_doc::ArrayCodec<json_doc::NumberCodec<std::uint8_t, Read>>>
    : std::integral_constant<Kind, Kind::Bytes> {};
template <class Document>
struct KindOf<json_doc::DocumentCodec<Document>> : std::integral_constant<Kind, Kind::Document> {};
template <class Document>
struct KindOf<json_doc::ArrayCodec<json_doc::DocumentCodec<Document>>> : std::integral_constant<Kind, Kind::Documents> {
};
template <class Enum>
struct KindOf<AuditEnumCodec<Enum>> : std::integral_constant<Kind, Kind::EnumName> {};
template <auto Parse, auto Print>
struct KindOf<json_doc::AsciiTextCodec<Parse, Print>>
    : std::integral_constant<Kind, ascii_text_kind<typename json_doc::AsciiTextCodec<Parse, Print>::Value>()> {};

// A timestamp is written alike however it is read.
static_assert(KindOf<std::remove_cvref_t<decltype(json_doc::stored_timestamp)>>::value == Kind::Timestamp);

// The parts of a declared member's type.
template <class M>
struct MemberParts;
template <class S, class F, class P, class C, class A, class G>
struct MemberParts<json_doc::Member<S, F, P, C, A, G>> {
  using Field = F;
  using Presence = P;
  using Codec = C;
};

// The I-th member of D's declaration, and what the check needs of it.
template <class D, std::size_t I>
struct MemberAt {
  static constexpr const auto& member = std::get<I>(json_doc::kDeclaration<D>.members);
  using Parts = MemberParts<std::remove_cvref_t<decltype(member)>>;
  using Codec = typename Parts::Codec;
  using Value = typename Codec::Value;
  static constexpr std::string_view name = member.name;
  static constexpr Kind kind = KindOf<Codec>::value;
  // Left out when absent (or empty): never written as null.
  static constexpr bool may_be_left_out = std::is_same_v<typename Parts::Presence, json_doc::Optional> ||
                                          std::is_same_v<typename Parts::Presence, json_doc::OmitEmpty>;
  static constexpr bool omitted_when_empty = std::is_same_v<typename Parts::Presence, json_doc::OmitEmpty>;
  static_assert(!std::is_same_v<typename Parts::Presence, json_doc::Nullable>, "the written form has no null");
};

// The nested document of a Document member, or the element document of a
// Documents member.
template <class Codec>
struct NestedOf;
template <class Document>
struct NestedOf<json_doc::DocumentCodec<Document>> {
  using type = Document;
};
template <class Document>
struct NestedOf<json_doc::ArrayCodec<json_doc::DocumentCodec<Document>>> {
  using type = Document;
};
template <class D, std::size_t I>
using NestedAt = typename NestedOf<typename MemberAt<D, I>::Codec>::type;

void field_not_declared();  // never defined: asking for an undeclared field does not compile

// The index of the member declared for `Field` (a pointer to a member of a
// declared document).
template <class D, auto Field>
consteval std::size_t member_of() {
  std::size_t found = json_doc::kDeclaration<D>.size;
  std::size_t i = 0;
  json_doc::for_each_member<D>([&](const auto& m) {
    if constexpr (std::remove_cvref_t<decltype(m)>::direct) {
      if constexpr (std::is_same_v<decltype(m.access.field), decltype(Field)>) {
        if (m.access.field == Field) found = i;
      }
    }
    ++i;
  });
  if (found == json_doc::kDeclaration<D>.size) field_not_declared();
  return found;
}

// The text of a checked value as written; null where the member is absent.
// Left unset until the check records it: a check records every span it is
// asked for (null for an absent member), so the many an entry has are not
// cleared first.
struct Span {
  const char* begin;
  const char* end;

  [[nodiscard]] bool present() const { return begin != nullptr; }
  [[nodiscard]] std::string_view text() const { return {begin, static_cast<std::size_t>(end - begin)}; }
  // Between the quotes of a string.
  [[nodiscard]] std::string_view unquoted() const { return {begin + 1, static_cast<std::size_t>(end - begin - 2)}; }
};

// One span per member of D, in declaration order.
template <class D>
using Spans = std::array<Span, json_doc::kDeclaration<D>.size>;

template <class D>
struct SpansOf {
  Spans<D> spans;
  // For each recorded member whose value is an enumeration name, the
  // value's index as the check found it (so the name is not looked up
  // again).
  std::array<std::uint8_t, json_doc::kDeclaration<D>.size> enum_values;
};

// The spans of one entry, standing at `depth`, and of every document nested
// in it as a single member; the elements of an array of documents are found
// when needed (an event seldom has any redaction markers).
template <class... Ds>
struct DocumentSpans : SpansOf<Ds>... {
  std::size_t depth = 0;

  template <class D>
  static constexpr bool kRecords = (std::is_same_v<D, Ds> || ...);

  template <class D>
  [[nodiscard]] Spans<D>& of() {
    return static_cast<SpansOf<D>&>(*this).spans;
  }
  template <class D>
  [[nodiscard]] const Spans<D>& of() const {
    return static_cast<const SpansOf<D>&>(*this).spans;
  }
  template <class D>
  [[nodiscard]] auto& enum_values_of() {
    return static_cast<SpansOf<D>&>(*this).enum_values;
  }
  template <class D>
  [[nodiscard]] const auto& enum_values_of() const {
    return static_cast<const SpansOf<D>&>(*this).enum_values;
  }
};
using EntrySpans = DocumentSpans<SignedAuditEvent, AuditEvent, Actor, Target>;

// The document type a pointer to a member belongs to, and the field's type.
template <class P>
struct OwnerOf;
template <class S, class F>
struct OwnerOf<F S::*> {
  using type = S;
  using field = F;
};

// The span of the member declared for `Field` in the entry's spans.
template <auto Field>
Span span_of(const EntrySpans& spans) {
  using D = typename OwnerOf<decltype(Field)>::type;
  return spans.of<D>()[member_of<D, Field>()];
}

// The value of the enumeration member declared for `Field`, as the check
// found it.
template <auto Field>
auto enum_value_of(const EntrySpans& spans) {
  using D = typename OwnerOf<decltype(Field)>::type;
  using Enum = typename OwnerOf<decltype(Field)>::field;
  return static_cast<Enum>(spans.enum_values_of<D>()[member_of<D, Field>()]);
}

// Checks the entry at the start of `text` as check_written_entry does and
// records the spans of its values; returns its length, or 0.
[[nodiscard]] std::size_t check_entry(std::string_view text, std::size_t depth, EntrySpans& spans);

// The members of D whose spans the listing line needs.
template <class D>
inline constexpr std::array<std::size_t, 0> kListingMembers{};
template <>
inline constexpr std::array<std::size_t, 1> kListingMembers<SignedAuditEvent>{
    member_of<SignedAuditEvent, &SignedAuditEvent::sequence>()};
template <>
inline constexpr std::array<std::size_t, 6> kListingMembers<AuditEvent>{
    member_of<AuditEvent, &AuditEvent::occurred_at>(), member_of<AuditEvent, &AuditEvent::product_id>(),
    member_of<AuditEvent, &AuditEvent::category>(),    member_of<AuditEvent, &AuditEvent::action>(),
    member_of<AuditEvent, &AuditEvent::result>(),      member_of<AuditEvent, &AuditEvent::severity>()};

// check_entry recording only the spans of kListingMembers (and the values
// of those that are enumerations): a log's load records nothing else.
[[nodiscard]] std::size_t check_entry_for_listing(std::string_view text, std::size_t depth, EntrySpans& spans);

// Checks the element document D (of an array of documents) at the start of
// `text`, standing at `depth`, and records the spans of its values; returns
// its length, or 0.
template <class D>
[[nodiscard]] std::size_t check_element(std::string_view text, std::size_t depth, Spans<D>& spans);

// Calls `each` with the spans of every element of a checked array of
// documents D standing at `depth`, one per line; false when one no longer
// checks (the text changed underneath), after the elements before it.
template <class D, class Each>
bool for_each_element(Span array, std::size_t depth, Each each) {
  const std::size_t line_break = 1 + 2 * (depth + 1);
  const char* p = array.begin + 1;
  while (array.end - p > static_cast<std::ptrdiff_t>(line_break)) {
    p += line_break;
    Spans<D> element;
    const std::size_t length =
        check_element<D>(std::string_view(p, static_cast<std::size_t>(array.end - p)), depth + 1, element);
    if (length == 0) return false;
    each(element);
    p += length;
    if (p == array.end || *p != ',') break;
    ++p;
  }
  return true;
}

// Calls `each` with every number of a checked byte string, in order.
template <class Each>
void for_each_byte(Span array, Each each) {
  unsigned value = 0;
  bool in_number = false;
  for (const char* p = array.begin; p != array.end; ++p) {
    if (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      in_number = true;
    } else if (in_number) {
      each(static_cast<std::uint8_t>(value));
      value = 0;
      in_number = false;
    }
  }
}

// The value of a checked count's digits.
inline std::uint64_t count_value(Span digits) {
  std::uint64_t value = 0;
  for (const char c : digits.text()) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

}  // namespace brackfern::written
