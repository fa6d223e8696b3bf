// The signed bytes of an entry, built from the spans its check recorded:
// the canonical form orders each object's members as the canonical writer
// does (canonical_document.hpp) and drops the writer's line breaks, and
// otherwise writes ASCII strings and integers as the writer does, so each
// scalar is copied as it stands.

#include "written_form.hpp"

#include <brackfern/audit/written_entry.hpp>
#include <brackfern/contracts/byte_scan.hpp>
#include <brackfern/contracts/hex.hpp>
#include <brackfern/crypto/canonical_document.hpp>

#include <array>
#include <string>
#include <utility>

namespace brackfern {
namespace {

using written::EntrySpans;
using written::Kind;
using written::Span;

// `[1,2,3]` for the written byte string's numbers, one per line.
void append_bytes(std::string& out, Span value) {
  out.push_back('[');
  const char* p = value.begin;
  bool first = true;
  while (p != value.end) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    if (!first) out.push_back(',');
    first = false;
    const char* const digits = p;
    while (p != value.end && *p >= '0' && *p <= '9') ++p;
    out.append(digits, p);
  }
  out.push_back(']');
}

template <class D>
bool append_object(std::string& out, const written::Spans<D>& spans, const EntrySpans& entry, std::size_t depth);

// D's I-th member's value in canonical form, from its span; the value
// stands at `depth`. False when a nested element no longer checks.
template <class D, std::size_t I>
bool append_value(std::string& out, Span value, const EntrySpans& entry, std::size_t depth) {
  using M = written::MemberAt<D, I>;
  if constexpr (M::kind == Kind::Document) {
    using Nested = written::NestedAt<D, I>;
    return append_object<Nested>(out, entry.of<Nested>(), entry, depth);
  } else if constexpr (M::kind == Kind::Documents) {
    using Element = written::NestedAt<D, I>;
    bool whole = true;
    bool first = true;
    out.push_back('[');
    const bool checked = written::for_each_element<Element>(value, depth, [&](const written::Spans<Element>& spans) {
      if (!first) out.push_back(',');
      first = false;
      whole = append_object<Element>(out, spans, entry, depth + 1) && whole;
    });
    out.push_back(']');
    return checked && whole;
  } else if constexpr (M::kind == Kind::Bytes) {
    append_bytes(out, value);
    return true;
  } else {
    out.append(value.text());
    return true;
  }
}

// The canonical form of a document D standing at `depth`, from its recorded
// spans: members in the order the canonical writer gives them, each name in
// one piece. False when a nested element no longer checks (the text changed
// underneath).
template <class D>
bool append_object(std::string& out, const written::Spans<D>& spans, const EntrySpans& entry, std::size_t depth) {
  using Names = json_doc::CanonicalNames<D>;
  out.push_back('{');
  bool first = true;
  const bool whole = [&]<std::size_t... K>(std::index_sequence<K...>) {
    return ([&] {
      constexpr std::size_t kIndex = Names::order[K];
      const Span value = spans[kIndex];
      if (!value.present()) return true;
      out.append(first ? Names::token(K).substr(1) : Names::token(K));  // the comma only between members
      first = false;
      return append_value<D, kIndex>(out, value, entry, depth + 1);
    }() && ...);
  }(std::make_index_sequence<json_doc::kDeclaration<D>.size>{});
  out.push_back('}');
  return whole;
}

}  // namespace

bool written_signed_bytes(std::string_view entry, std::size_t depth, std::string& bytes, WrittenChainFields& fields) {
  if (!detail::all_ascii(entry.data(), entry.size())) return false;
  EntrySpans spans;
  if (written::check_entry(entry, depth, spans) != entry.size()) return false;
  bytes.clear();
  // The event stands one level below the entry.
  if (!append_object<AuditEvent>(bytes, spans.of<AuditEvent>(), spans, depth + 1)) return false;
  const Span previous = written::span_of<&AuditEvent::previous_event_hash>(spans);
  fields.previous_event_hash.reset();
  if (previous.present()) {
    std::array<std::uint8_t, 32> digest{};
    static_cast<void>(decode_hex_into<HexDigits::LowerCase>(std::string_view(previous.begin + 8, 64), digest));
    fields.previous_event_hash.emplace(previous.begin[1] == 'b' ? HashAlgorithm::Blake3 : HashAlgorithm::Sha256,
                                       digest);
  }
  fields.sequence = written::count_value(written::span_of<&SignedAuditEvent::sequence>(spans));
  const Span signature = written::span_of<&SignedAuditEvent::signature>(spans);
  std::array<std::uint8_t, 64> signature_bytes{};
  static_cast<void>(decode_hex_into<HexDigits::LowerCase>(signature.unquoted(), signature_bytes));
  fields.signature = Signature(signature_bytes);
  return true;
}

}  // namespace brackfern
