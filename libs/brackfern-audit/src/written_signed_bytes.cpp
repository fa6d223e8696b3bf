// The signed bytes of an entry, built from the spans its check recorded:
// the canonical form sorts each object's members by name and drops the
// writer's line breaks, and otherwise writes ASCII strings and integers as
// the writer does, so each scalar is copied as it stands.

#include "written_form.hpp"

#include <brackfern/audit/written_entry.hpp>
#include <brackfern/contracts/byte_scan.hpp>
#include <brackfern/contracts/hex.hpp>

#include <array>
#include <string>

namespace brackfern {
namespace {

using written::EntrySpans;
using written::member_index;
using written::Span;
using written::ValueKind;

// The positions of a table's members in byte order of their names.
template <const auto& kTable>
consteval std::array<std::size_t, kTable.size()> name_order() {
  std::array<std::size_t, kTable.size()> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (std::size_t i = 1; i < order.size(); ++i) {
    for (std::size_t j = i; j > 0 && kTable[order[j]].name < kTable[order[j - 1]].name; --j) {
      std::swap(order[j], order[j - 1]);
    }
  }
  return order;
}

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

// The canonical form of an object whose members `kTable` declares, from
// its recorded spans. False when a nested marker no longer checks (the text
// changed underneath).
template <const auto& kTable>
bool append_object(std::string& out, const Span* spans, const EntrySpans& entry) {
  static constexpr auto kOrder = name_order<kTable>();
  out.push_back('{');
  bool first = true;
  for (const std::size_t i : kOrder) {
    const Span value = spans[i];
    if (!value.present()) continue;
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(kTable[i].name);
    out.append("\":");
    switch (kTable[i].kind) {
      case ValueKind::Actor:
        append_object<written::kActorMembers>(out, entry.actor.data(), entry);
        break;
      case ValueKind::Target:
        append_object<written::kTargetMembers>(out, entry.target.data(), entry);
        break;
      case ValueKind::Bytes:
        append_bytes(out, value);
        break;
      case ValueKind::Markers: {
        // The markers' array stands two levels below the entry.
        bool whole = true;
        out.push_back('[');
        bool first_marker = true;
        const bool checked =
            written::for_each_marker(value, entry.depth + 2, [&](const written::Spans<written::kMarkerMembers>& m) {
              if (!first_marker) out.push_back(',');
              first_marker = false;
              whole = append_object<written::kMarkerMembers>(out, m.data(), entry) && whole;
            });
        out.push_back(']');
        if (!checked || !whole) return false;
        break;
      }
      default:
        out.append(value.text());
        break;
    }
  }
  out.push_back('}');
  return true;
}

}  // namespace

bool written_signed_bytes(std::string_view entry, std::size_t depth, std::string& bytes, WrittenChainFields& fields) {
  if (!detail::all_ascii(entry.data(), entry.size())) return false;
  EntrySpans spans;
  if (written::check_entry(entry, depth, spans) != entry.size()) return false;
  bytes.clear();
  if (!append_object<written::kEventMembers>(bytes, spans.event.data(), spans)) return false;
  const Span previous = spans.event[member_index(written::kEventMembers, "previous_event_hash")];
  fields.previous_event_hash.reset();
  if (previous.present()) {
    std::array<std::uint8_t, 32> digest{};
    static_cast<void>(decode_hex_into<HexDigits::LowerCase>(std::string_view(previous.begin + 8, 64), digest));
    fields.previous_event_hash.emplace(previous.begin[1] == 'b' ? HashAlgorithm::Blake3 : HashAlgorithm::Sha256,
                                       digest);
  }
  fields.sequence = written::count_value(spans.entry[member_index(written::kEntryMembers, "sequence")]);
  const Span signature = spans.entry[member_index(written::kEntryMembers, "signature")];
  std::array<std::uint8_t, 64> signature_bytes{};
  static_cast<void>(decode_hex_into<HexDigits::LowerCase>(signature.unquoted(), signature_bytes));
  fields.signature = Signature(signature_bytes);
  return true;
}

}  // namespace brackfern
