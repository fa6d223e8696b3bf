/*
 * Turns a JsonValue into canonical text. Object members are sorted by the unsigned bytes of their
 * composed keys, keys and strings pass through composition, output is compact, and floating-point
 * numbers are refused. canonical_bytes first tries DirectWriter, which writes straight from the
 * input and reports only success or failure. On failure it runs canonicalize instead, which builds
 * a canonical copy while tracking a path of keys and indices so the first error names its
 * location. write_value then prints that copy with the same ordering, escaping and scalar
 * spellings.
 */
#include <brackfern/crypto/canonical_json.hpp>

#include <brackfern/contracts/debug_quote.hpp>

#include "composition.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace brackfern {
namespace {

using detail::compose_into;
using detail::is_ascii;

// ---------------------------------------------------------------------------
// Canonical text

template <class Integer>
void write_integer(Integer value, std::string& out) {
  // 24 bytes holds any 64-bit value: the longest text, the most negative int64, is 20 characters
  // with its sign. So to_chars cannot run out of room, and result.ptr marks the end of the digits.
  char digits[24];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

// Each scalar has exactly one spelling: the JSON literals for null and booleans, and plain base-10
// digits for integers, with no plus sign or leading zeros.
void write_scalar(std::nullptr_t, std::string& out) {
  out.append("null");
}
void write_scalar(bool value, std::string& out) {
  out.append(value ? "true" : "false");
}
void write_scalar(std::uint64_t value, std::string& out) {
  write_integer(value, out);
}
void write_scalar(std::int64_t value, std::string& out) {
  write_integer(value, out);
}

// ---------------------------------------------------------------------------
// Errors

std::string path_text(const std::vector<std::string>& path) {
  // An empty path means the failure is at the top-level value. Otherwise segments are joined with
  // dots, with array indices as decimal text, so key payload then key price gives payload.price.
  if (path.empty()) return "<root>";
  std::string text;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i != 0) text.push_back('.');
    text.append(path[i]);
  }
  return text;
}

// Any double is refused, whatever its value, and the message carries the dotted path to it.
CoreError floating_point_error(const std::vector<std::string>& path) {
  return CoreError::canonical_serialization("floating-point number at " + path_text(path) +
                                            " cannot be canonicalised; use an integer or a decimal string in "
                                            "signed contracts");
}

// The key reported is the composed one, so two raw keys that differ only in decomposed versus
// precomposed letters collide and are reported here.
CoreError duplicate_key_error(std::string_view key) {
  return CoreError::canonical_serialization("duplicate object key " + debug_quote(key) +
                                            " after Unicode normalisation");
}

// Every ordering in this file goes through this one comparison, so the direct writer and
// canonicalize agree on member order.
bool key_bytes_less(std::string_view a, std::string_view b) {
  // std::string_view compares with char_traits<char>::compare, which orders
  // by unsigned byte values (memcmp), shorter prefix first.
  return a < b;
}

// ---------------------------------------------------------------------------
// canonicalize: builds the canonical value, reporting the first failure in
// the documented visiting order.

std::expected<JsonValue, CoreError> canonicalize_object(const JsonValue::Object& members,
                                                        std::vector<std::string>& path) {
  // Members are visited in byte order of their keys as given.
  std::vector<const JsonMember*> visit;
  // Members are visited in raw key byte order, which fixes which member's error is reported first.
  // stable_sort keeps input order among equal raw keys.
  visit.reserve(members.size());
  for (const JsonMember& member : members) visit.push_back(&member);
  std::stable_sort(visit.begin(), visit.end(),
                   [](const JsonMember* a, const JsonMember* b) { return key_bytes_less(a->key, b->key); });

  JsonValue::Object out;
  out.reserve(members.size());
  for (const JsonMember* member : visit) {
    // The path records the composed key, so an error location reads the same as the key in the
    // output.
    std::string key = compose_text(member->key);
    path.push_back(key);
    auto value = canonicalize(member->value, path);
    path.pop_back();
    // The first failing child aborts the whole object, and later members are not visited.
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(JsonMember{std::move(key), std::move(*value), JsonPos{}});
  }
  // Composition can move a key in the byte order, because a letter followed by a mark becomes a
  // multi-byte character. The output is therefore sorted again by the composed keys.
  std::sort(out.begin(), out.end(),
            [](const JsonMember& a, const JsonMember& b) { return key_bytes_less(a.key, b.key); });
  // After sorting, equal composed keys sit next to each other, so one adjacent_find detects any
  // duplicate. It runs only after all values succeed, so a value error is reported ahead of a
  // duplicate key.
  const auto duplicate = std::adjacent_find(out.begin(), out.end(),
                                            [](const JsonMember& a, const JsonMember& b) { return a.key == b.key; });
  if (duplicate != out.end()) return std::unexpected(duplicate_key_error(duplicate->key));
  return JsonValue(std::move(out));
}

// ---------------------------------------------------------------------------
// Direct writer: canonical text straight from an arbitrary value, without
// building the canonical value. It reports only whether it succeeded; on any
// failure the caller runs canonicalize to obtain exactly the error (and
// visiting order) that canonicalize defines.

struct SortedMember {
  // Points into the caller's object and is used only while write_object is running.
  const JsonMember* member;
  std::string composed;  // used only when the key is not pure ASCII
  // When true, key() reads the member's own key, which avoids a copy.
  bool ascii;

  [[nodiscard]] std::string_view key() const { return ascii ? std::string_view(member->key) : composed; }
};

// Writes canonical text into out_ in one recursive pass. After a failure out_ holds partial text,
// which canonical_bytes clears before writing again.
class DirectWriter {
 public:
  explicit DirectWriter(std::string& out) : out_(out) {}

  // Returns false for a double, or when write_object finds a duplicate composed key. Strings,
  // null, booleans and integers always succeed.
  [[nodiscard]] bool write(const JsonValue& value) {
    return std::visit(
        [this](const auto& v) -> bool {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, double>) {
            return false;
          } else if constexpr (std::is_same_v<T, std::string>) {
            write_string(v);
            return true;
          } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
            return write_array(v);
          } else if constexpr (std::is_same_v<T, JsonValue::Object>) {
            return write_object(v);
          } else {
            write_scalar(v, out_);
            return true;
          }
        },
        value.data);
  }

 private:
  void write_string(const std::string& text) {
    // ASCII text has nothing to compose, so it is escaped straight from the input. Otherwise
    // composed_ is reused as a buffer, which works because write_escaped is finished with it
    // before this method returns.
    if (is_ascii(text)) {
      write_escaped(text, out_);
      return;
    }
    composed_.clear();
    compose_into(text, composed_);
    write_escaped(composed_, out_);
  }

  [[nodiscard]] bool write_array(const JsonValue::Array& items) {
    out_.push_back('[');
    bool first = true;
    for (const JsonValue& item : items) {
      if (!first) out_.push_back(',');
      first = false;
      // A failure anywhere below stops the array at once, and the caller discards the partial
      // output.
      if (!write(item)) return false;
    }
    out_.push_back(']');
    return true;
  }

  [[nodiscard]] bool write_object(const JsonValue::Object& members) {
    // This object's entries occupy scratch_[base, base + n); deeper objects
    // push theirs behind it and remove them again before returning, so
    // entries are addressed by index (the vector may reallocate).
    const std::size_t base = scratch_.size();
    // Non-ASCII keys are composed once here, so sorting and the duplicate check compare composed
    // bytes, just as canonicalize_object does.
    for (const JsonMember& member : members) {
      if (is_ascii(member.key)) {
        scratch_.push_back(SortedMember{&member, {}, true});
      } else {
        std::string composed;
        compose_into(member.key, composed);
        scratch_.push_back(SortedMember{&member, std::move(composed), false});
      }
    }
    // Only this object's slice is sorted. Entries of enclosing objects lie before base and are
    // left untouched.
    const auto begin = scratch_.begin() + static_cast<std::ptrdiff_t>(base);
    std::sort(begin, scratch_.end(),
              [](const SortedMember& a, const SortedMember& b) { return key_bytes_less(a.key(), b.key()); });
    // Duplicates are found before anything is written, so a rejected object emits nothing at all.
    const bool unique = std::adjacent_find(begin, scratch_.end(), [](const SortedMember& a, const SortedMember& b) {
                          return a.key() == b.key();
                        }) == scratch_.end();
    bool ok = unique;
    if (ok) {
      out_.push_back('{');
      // members.size() equals the length of the slice, because exactly one entry was pushed per
      // member.
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i != 0) out_.push_back(',');
        write_escaped(scratch_[base + i].key(), out_);
        out_.push_back(':');
        if (!write(scratch_[base + i].member->value)) {
          ok = false;
          break;
        }
      }
      // The closing brace is written only on success. On failure the caller abandons the text
      // anyway.
      if (ok) out_.push_back('}');
    }
    // Truncating on every path, success or failure, restores the enclosing object's view of
    // scratch_.
    scratch_.resize(base);
    return ok;
  }

  std::string& out_;
  std::vector<SortedMember> scratch_;
  std::string composed_;
};

}  // namespace

void write_escaped(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes 0x80 and above pass this test, so multi-byte characters are copied as part of a run.
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

// Recursively builds the canonical copy. Each child's key or index is pushed onto path before
// visiting it and popped right after, so path is left as it was on return, whether the call
// succeeds or fails.
std::expected<JsonValue, CoreError> canonicalize(const JsonValue& value, std::vector<std::string>& path) {
  if (const auto* members = value.as_object()) return canonicalize_object(*members, path);
  if (const auto* items = value.as_array()) {
    JsonValue::Array out;
    out.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
      // Array order is kept as it is. Only the index is recorded, so an error inside reads like
      // items.3.
      path.push_back(std::to_string(i));
      auto item = canonicalize((*items)[i], path);
      path.pop_back();
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return JsonValue(std::move(out));
  }
  if (const auto* text = value.as_string()) return JsonValue(compose_text(*text));
  // A whole-valued double such as 2.0 is refused as well.
  if (std::holds_alternative<double>(value.data)) return std::unexpected(floating_point_error(path));
  JsonValue copy;
  // The remaining alternatives need no change and are copied as they are.
  copy.data = value.data;  // null, boolean or integer
  return copy;
}

std::expected<JsonValue, CoreError> canonicalize(const JsonValue& value) {
  std::vector<std::string> path;
  return canonicalize(value, path);
}

// Prints a value exactly as given: members are not re-sorted and strings are not composed again.
// The result is canonical only if the input came from canonicalize.
void write_value(const JsonValue& canonical, std::string& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          // canonicalize never leaves a floating-point number behind; one
          // here means the caller skipped it, and nothing sound can be written.
          std::fputs("write_value: floating-point number in a canonical value\n", stderr);
          std::abort();
        } else if constexpr (std::is_same_v<T, std::string>) {
          write_escaped(v, out);
        } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
          out.push_back('[');
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i != 0) out.push_back(',');
            write_value(v[i], out);
          }
          out.push_back(']');
        } else if constexpr (std::is_same_v<T, JsonValue::Object>) {
          out.push_back('{');
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i != 0) out.push_back(',');
            write_escaped(v[i].key, out);
            out.push_back(':');
            write_value(v[i].value, out);
          }
          out.push_back('}');
        } else {
          write_scalar(v, out);
        }
      },
      canonical.data);
}

// The direct pass covers inputs that canonicalize without error, and only a failing input pays for
// building a copy. out is cleared because the failed attempt leaves partial text behind.
std::expected<std::string, CoreError> canonical_bytes(const JsonValue& document) {
  std::string out;
  out.reserve(256);
  DirectWriter writer(out);
  if (writer.write(document)) return out;
  // Something is not canonicalizable; canonicalize names the first problem
  // in its own visiting order.
  auto canonical = canonicalize(document);
  // canonicalize's error, including its path, is returned as it is.
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  out.clear();
  write_value(*canonical, out);
  return out;
}

}  // namespace brackfern
