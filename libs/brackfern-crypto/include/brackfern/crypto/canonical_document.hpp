#pragma once

// The canonical JSON of a declared document (brackfern/contracts/
// json_document.hpp) written straight from its members: names in byte order
// (the order is worked out when the program is built), absent members left
// out, text composed and escaped as canonicalize does. It is the text
// canonical_bytes(json_doc::to_tree(document)) gives, without the trees. A
// declared document holds no floating-point number, and its names are
// distinct ASCII, so composing them cannot make two alike: this cannot fail.

#include <brackfern/contracts/json_document.hpp>
#include <brackfern/crypto/canonical_json.hpp>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace brackfern::json_doc {

namespace detail {

inline bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (const char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

}  // namespace detail

class CanonicalWriter {
 public:
  explicit CanonicalWriter(std::string& out) : out_(out) {}

  void text(std::string_view value) {
    if (detail::is_ascii(value)) {
      write_escaped(value, out_);
    } else {
      write_escaped(compose_text(std::string(value)), out_);
    }
  }
  void ascii_text(std::string_view value) { write_escaped(value, out_); }
  void number(std::uint64_t value) { append_scalar(out_, value); }
  void boolean(bool value) { append_scalar(out_, value); }
  void null() { append_scalar(out_, nullptr); }

  template <class Range, class WriteElement>
  void array(const Range& items, WriteElement write_element) {
    out_.push_back('[');
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_.push_back(',');
      first = false;
      write_element(*this, item);
    }
    out_.push_back(']');
  }

  template <Declared T>
  void document(const T& value) {
    out_.push_back('{');
    bool first = true;
    for_each_member_canonically<T>([&](const auto& m, std::string_view token) {
      if (!m.present(value)) return;
      out_.append(first ? token.substr(1) : token);  // the comma only between members
      first = false;
      m.write(*this, value);
    });
    out_.push_back('}');
  }

 private:
  std::string& out_;
};

template <Declared T>
void append_canonical(std::string& out, const T& document) {
  CanonicalWriter writer(out);
  writer.document(document);
}

}  // namespace brackfern::json_doc
