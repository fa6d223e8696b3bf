// The check of an entry in the writer's exact form, recording where each
// member's value stands. The documents' declarations drive it: each
// object's members, their order and presence, and what each value must be
// (written_form.hpp gives it from the member's codec).

#include "written_form.hpp"

#include <brackfern/audit/audit_event.hpp>
#include <brackfern/audit/written_entry.hpp>
#include <brackfern/contracts/byte_scan.hpp>
#include <brackfern/contracts/utf8.hpp>

#include <algorithm>
#include <limits>
#include <utility>

namespace brackfern {
namespace written {
namespace {

using namespace std::string_view_literals;
using detail::all_lower_hex;
using detail::end_of_plain_run;
using detail::same_bytes;

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_lower_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f');
}

// A comma, then a line break followed by the indentation of up to 40 levels.
constexpr std::string_view kCommaLineBreak =
    ",\n                                                                                ";
constexpr std::string_view kLineBreak = kCommaLineBreak.substr(1);

// A member's name as written before its value: in quotes, a colon, a space.
template <std::size_t N>
consteval std::array<char, N + 4> written_key(std::string_view name) {
  std::array<char, N + 4> key{};
  key[0] = '"';
  for (std::size_t i = 0; i < N; ++i) key[i + 1] = name[i];
  key[N + 1] = '"';
  key[N + 2] = ':';
  key[N + 3] = ' ';
  return key;
}

// Which members' spans a check records: all of them, only those of the
// listing line, or none (each span recorded is a store on every entry of a
// log).
struct RecordNone {
  template <class D, std::size_t I>
  static constexpr bool kRecords = false;
};
struct RecordAll {
  template <class D, std::size_t I>
  static constexpr bool kRecords = true;
};
struct RecordListing {
  template <class D, std::size_t I>
  static constexpr bool kRecords = std::ranges::find(kListingMembers<D>, I) != kListingMembers<D>.end();
};

// A cursor that accepts only the writer's own text: any other spelling of
// the same content is refused rather than understood. Every read stays
// before the end of the text it was given.
template <class Record = RecordAll>
class WrittenForm {
 public:
  WrittenForm(std::string_view text, EntrySpans* spans)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), spans_(spans) {}

  [[nodiscard]] std::size_t consumed() const { return static_cast<std::size_t>(p_ - begin_); }

  // An object whose members D's declaration gives, standing at `depth`.
  template <class D>
  [[gnu::always_inline]] inline bool object(Span* spans, std::size_t depth) {
    Object o{depth};
    return literal("{"sv) && members<D>(o, spans);
  }

 private:
  // An object being read. The separator after each member is read once,
  // before the next member's name is compared with each member the
  // declaration allows at that place.
  struct Object {
    std::size_t depth;
    enum class At { Start, AfterValue, Name, Closed, Broken } at = At::Start;
  };

  template <class D>
  [[gnu::always_inline]] inline bool members(Object& o, Span* spans) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
      return (one_member<D, I>(o, spans[I]) && ...) && close(o);
    }
    (std::make_index_sequence<json_doc::kDeclaration<D>.size>());
  }

  // D's I-th member: its value's span, or an empty one when a member that
  // may be left out is.
  template <class D, std::size_t I>
  [[gnu::always_inline]] inline bool one_member(Object& o, Span& span) {
    using M = MemberAt<D, I>;
    static constexpr auto kKey = written_key<M::name.size()>(M::name);
    constexpr bool kRecorded = Record::template kRecords<D, I>;
    // A required member's span is set whenever the check succeeds.
    if constexpr (kRecorded && M::may_be_left_out) span = Span{};
    if (!member(o, std::string_view(kKey.data(), kKey.size()))) return M::may_be_left_out;
    [[maybe_unused]] const char* const start = p_;
    if (!value<D, I>(o.depth + 1)) return false;
    if constexpr (kRecorded) span = Span{start, p_};
    return true;
  }

  // D's I-th member's value; a container stands at `depth`.
  template <class D, std::size_t I>
  [[gnu::always_inline]] inline bool value(std::size_t depth) {
    using M = MemberAt<D, I>;
    using enum Kind;
    if constexpr (M::kind == Uuid) return uuid();
    if constexpr (M::kind == Slug) return slug();
    if constexpr (M::kind == Timestamp) return timestamp();
    if constexpr (M::kind == Hash) return hash();
    if constexpr (M::kind == Signature) return hex_string<64>();
    if constexpr (M::kind == EnumName) {
      if constexpr (EntrySpans::kRecords<D> && Record::template kRecords<D, I>) {
        return enumeration<typename M::Value>(&spans_->template enum_values_of<D>()[I]);
      }
      return enumeration<typename M::Value>(nullptr);
    }
    if constexpr (M::kind == Text) return string();
    if constexpr (M::kind == Count) return u64(nullptr);
    if constexpr (M::kind == Bytes) return bytes(depth);
    if constexpr (M::kind == Document) return object<NestedAt<D, I>>(spans_->of<NestedAt<D, I>>().data(), depth);
    if constexpr (M::kind == Documents) return documents<NestedAt<D, I>, M::omitted_when_empty>(depth);
  }

  [[gnu::always_inline]] inline bool literal(std::string_view s) {
    if (static_cast<std::size_t>(end_ - p_) < s.size() || !same_bytes(p_, s.data(), s.size())) return false;
    p_ += s.size();
    return true;
  }

  // A line break and the indentation of `depth` levels.
  [[gnu::always_inline]] inline bool line_break(std::size_t depth) {
    const std::size_t n = 1 + 2 * depth;
    return n <= kLineBreak.size() && literal(std::string_view(kLineBreak.data(), n));
  }

  // Reads what follows the `{` or the last value: the line break before the
  // next member's name, or the object's end.
  [[gnu::always_inline]] inline void settle(Object& o) {
    using At = typename Object::At;
    if (o.at == At::Start) {
      o.at = line_break(o.depth + 1) ? At::Name : At::Broken;
    } else if (o.at == At::AfterValue) {
      if (p_ != end_ && *p_ == ',') {
        const std::size_t n = 2 + 2 * (o.depth + 1);
        o.at =
            n <= kCommaLineBreak.size() && literal(std::string_view(kCommaLineBreak.data(), n)) ? At::Name : At::Broken;
      } else {
        o.at = line_break(o.depth) && literal("}"sv) ? At::Closed : At::Broken;
      }
    }
  }

  // Consumes the name of the next member when it is `key`.
  [[gnu::always_inline]] inline bool member(Object& o, std::string_view key) {
    settle(o);
    if (o.at != Object::At::Name || !literal(key)) return false;
    o.at = Object::At::AfterValue;
    return true;
  }

  [[gnu::always_inline]] inline bool close(Object& o) {
    settle(o);
    return o.at == Object::At::Closed;
  }

  // A string without escapes (identifiers, names, timestamps).
  [[gnu::always_inline]] inline bool plain_string(std::string_view& out) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* const start = ++p_;
    bool non_ascii = false;
    p_ = end_of_plain_run(p_, end_, non_ascii);
    if (p_ == end_ || *p_ != '"') return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }

  // A string of exactly 2 * N lower-case hex digits. (Hex digits are
  // neither quotes, backslashes nor control characters, so this is the
  // plain string of that length.)
  template <std::size_t N>
  bool hex_string() {
    if (static_cast<std::size_t>(end_ - p_) < 2 * N + 2 || p_[0] != '"' || p_[2 * N + 1] != '"' ||
        !all_lower_hex(p_ + 1, 2 * N)) {
      return false;
    }
    p_ += 2 * N + 2;
    return true;
  }

  // Free text; the only escapes are those the writer makes.
  bool string() {
    if (p_ == end_ || *p_ != '"') return false;
    const char* const first = ++p_;
    bool non_ascii = false;
    for (;;) {
      p_ = end_of_plain_run(p_, end_, non_ascii);
      if (p_ == end_ || *p_ != (*p_ == '"' ? '"' : '\\')) return false;
      if (*p_ == '"') {
        // Escapes stand for ASCII characters only, so the text is valid
        // UTF-8 exactly when its written form is.
        const std::string_view written(first, static_cast<std::size_t>(p_ - first));
        ++p_;
        return !non_ascii || is_valid_utf8(written);
      }
      if (end_ - p_ < 2) return false;
      switch (p_[1]) {
        case '"':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p_ += 2;
          continue;
        case 'u': {
          // Only control characters without a short escape, in lower-case hex.
          if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0' || (p_[4] != '0' && p_[4] != '1') || !is_lower_hex(p_[5])) {
            return false;
          }
          const int low = is_digit(p_[5]) ? p_[5] - '0' : p_[5] - 'a' + 10;
          const auto decoded = static_cast<char>((p_[4] - '0') * 16 + low);
          if (decoded == '\b' || decoded == '\f' || decoded == '\n' || decoded == '\r' || decoded == '\t') {
            return false;
          }
          p_ += 6;
          continue;
        }
        default:
          return false;
      }
    }
  }

  // A count as the writer gives it; its value goes to `out` unless null.
  bool u64(std::uint64_t* out) {
    if (p_ == end_ || !is_digit(*p_)) return false;
    std::uint64_t value = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      while (p_ != end_ && is_digit(*p_)) {
        const auto digit = static_cast<std::uint64_t>(*p_ - '0');
        if (value > (kMax - digit) / 10) return false;
        value = value * 10 + digit;
        ++p_;
      }
    }
    if (p_ != end_ && (is_digit(*p_) || *p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    if (out != nullptr) *out = value;
    return true;
  }

  // The hyphenated lower-case form, 8-4-4-4-12 digits.
  bool uuid() {
    if (static_cast<std::size_t>(end_ - p_) < 38 || p_[0] != '"' || p_[37] != '"') return false;
    const char* const text = p_ + 1;
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    if (!all_lower_hex(text, 8) || !all_lower_hex(text + 9, 4) || !all_lower_hex(text + 14, 4) ||
        !all_lower_hex(text + 19, 4) || !all_lower_hex(text + 24, 12)) {
      return false;
    }
    p_ += 38;
    return true;
  }

  bool slug() {
    std::string_view text;
    return plain_string(text) && brackfern::Slug::validate(text).has_value();
  }

  bool timestamp() {
    std::string_view text;
    return plain_string(text) && brackfern::Timestamp::from_rfc3339_exact(text).has_value();
  }

  // "blake3:" or "sha256:" and 64 lower-case hex digits.
  bool hash() {
    constexpr std::size_t kLength = 1 + 7 + 64 + 1;
    if (static_cast<std::size_t>(end_ - p_) < kLength || p_[0] != '"' || p_[kLength - 1] != '"') return false;
    if (!same_bytes(p_ + 1, "blake3:", 7) && !same_bytes(p_ + 1, "sha256:", 7)) return false;
    if (!all_lower_hex(p_ + 8, 64)) return false;
    p_ += kLength;
    return true;
  }

  // An enumeration's name; its value's index goes to `out` unless null.
  template <class Enum>
  bool enumeration(std::uint8_t* out) {
    std::string_view text;
    if (!plain_string(text)) return false;
    const std::optional<Enum> value = enum_from_name<Enum>(text);
    if (!value) return false;
    if (out != nullptr) *out = static_cast<std::uint8_t>(*value);
    return true;
  }

  // A byte string: never empty-bracketed unless empty, one number per line.
  bool bytes(std::size_t depth) {
    if (literal("[]"sv)) return true;
    if (!literal("["sv)) return false;
    do {
      std::uint64_t byte = 0;
      if (!line_break(depth + 1) || !u64(&byte) || byte > 255) return false;
    } while (literal(","sv));
    return line_break(depth) && literal("]"sv);
  }

  // An array of documents D, one per line; "[]" when empty unless an empty
  // one is left out.
  template <class D, bool kOmittedWhenEmpty>
  bool documents(std::size_t depth) {
    if (!kOmittedWhenEmpty && literal("[]"sv)) return true;
    if (!literal("["sv)) return false;
    Spans<D> element;
    do {
      if (!line_break(depth + 1) || !object<D>(element.data(), depth + 1)) return false;
    } while (literal(","sv));
    return line_break(depth) && literal("]"sv);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  EntrySpans* spans_;
};

}  // namespace

namespace {

template <class Record>
std::size_t check_entry_recording(std::string_view text, std::size_t depth, EntrySpans& spans) {
  WrittenForm<Record> form(text, &spans);
  spans.depth = depth;
  Span* const entry = spans.of<SignedAuditEvent>().data();
  // A state file's entries stand at depth 2: checked with that depth known
  // to the compiler, every line break is a literal of known length.
  const bool written = depth == 2 ? form.template object<SignedAuditEvent>(entry, 2)
                                  : form.template object<SignedAuditEvent>(entry, depth);
  return written ? form.consumed() : 0;
}

}  // namespace

std::size_t check_entry(std::string_view text, std::size_t depth, EntrySpans& spans) {
  return check_entry_recording<RecordAll>(text, depth, spans);
}

std::size_t check_entry_for_listing(std::string_view text, std::size_t depth, EntrySpans& spans) {
  return check_entry_recording<RecordListing>(text, depth, spans);
}

template <class D>
std::size_t check_element(std::string_view text, std::size_t depth, Spans<D>& spans) {
  WrittenForm<> form(text, nullptr);
  return form.template object<D>(spans.data(), depth) ? form.consumed() : 0;
}

// The documents that stand in arrays of an entry.
template std::size_t check_element<RedactionMarker>(std::string_view text, std::size_t depth,
                                                    Spans<RedactionMarker>& spans);

}  // namespace written

std::size_t check_written_entry(std::string_view text, std::size_t depth) {
  written::EntrySpans spans;
  return written::check_entry_recording<written::RecordNone>(text, depth, spans);
}

}  // namespace brackfern
