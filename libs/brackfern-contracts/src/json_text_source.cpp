// The text source: hands a document's reader one value at a time straight
// from the text, and steps over the values it ignores, checking them as it
// goes but keeping nothing of them.

#include <brackfern/contracts/json_read.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_lexer.hpp"
#include "member_names.hpp"

namespace brackfern {

namespace detail {

using namespace json_message;

class TextParser : public JsonLexer {
 public:
  TextParser(std::string_view text, std::size_t from) : JsonLexer(text, from, 0), names_(kMaxJsonDepth + 1) {}

  // The kind of the value at p_, after the colon of a member handed out and
  // any white space.
  bool peek(JsonKind& kind) {
    if (!take_pending_colon()) return false;
    skip_whitespace();
    if (p_ == end_) return fail_eof(kEofValue);
    switch (*p_) {
      case 'n':
        kind = JsonKind::Null;
        return true;
      case 't':
      case 'f':
        kind = JsonKind::Boolean;
        return true;
      case '"':
        kind = JsonKind::String;
        return true;
      case '[':
        kind = JsonKind::Array;
        return true;
      case '{':
        kind = JsonKind::Object;
        return true;
      default:
        break;
    }
    if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
      kind = JsonKind::Number;
      return true;
    }
    return fail_here(kExpectedValue);
  }

  bool token(JsonToken& out) {
    if (!peek(out.kind)) return false;
    out.begin = here();
    if (out.is_container()) {
      out.end = out.begin;
      return true;
    }
    if (!parse_scalar(out.scalar)) return false;
    out.end = here();
    return true;
  }

  bool skip(DuplicateMembers duplicates) {
    if (!take_pending_colon()) return false;
    keep_duplicates_ = duplicates == DuplicateMembers::Keep;
    const bool skipped = skip_value();
    keep_duplicates_ = false;
    return skipped;
  }

  // Steps over the bracket at p_ (peek() found it).
  bool open_container() {
    if (!enter()) return false;
    ++p_;
    first_in_container_ = true;
    return true;
  }

  // Before the next element or member: true when there is one, false with
  // no error once the container's closing bracket is read.
  bool next_in_container(char close, std::string_view eof_message, std::string_view comma_or_end, bool& more) {
    skip_whitespace();
    if (p_ == end_) return fail_eof(eof_message);
    if (*p_ == close) {
      ++p_;
      --depth_;
      closed_at_ = p_;
      more = false;
      first_in_container_ = false;
      return true;
    }
    if (!first_in_container_) {
      if (*p_ != ',') return fail_here(comma_or_end);
      ++p_;
      skip_whitespace();
      if (p_ == end_) return fail_eof(kEofValue);
      if (*p_ == close) return fail_here(kTrailingComma);
    }
    first_in_container_ = false;
    more = true;
    return true;
  }

  bool next_member(std::optional<std::string>& name, JsonPos& key_end) {
    bool more = false;
    if (!next_in_container('}', kEofObject, kExpectedObjectCommaOrEnd, more)) return false;
    if (!more) return true;
    if (*p_ != '"') return fail_here(kKeyMustBeString);
    ++p_;
    std::string& key = name.emplace();
    if (!parse_string(key)) return false;
    skip_whitespace();
    key_end = here();
    colon_pending_ = true;
    return true;
  }

  [[nodiscard]] JsonPos closed_at() { return position_at(closed_at_); }

  void skip_text(std::size_t bytes) { p_ += std::min(bytes, static_cast<std::size_t>(end_ - p_)); }

 private:
  // The colon after a member name that next_member handed out, checked when
  // its value is read.
  bool take_pending_colon() {
    if (!colon_pending_) return true;
    if (p_ == end_) return fail_eof(kEofObject);
    if (*p_ != ':') return fail_here(kExpectedColon);
    ++p_;
    colon_pending_ = false;
    return true;
  }

  // Steps over one value, checking it as a whole reading would (the same
  // problems at the same positions, a repeated member name included) while
  // keeping nothing of it but the names of the objects open within it.
  bool skip_value() {
    skip_whitespace();
    if (p_ == end_) return fail_eof(kEofValue);
    switch (*p_) {
      case 'n':
        ++p_;
        return parse_ident("ull");
      case 't':
        ++p_;
        return parse_ident("rue");
      case 'f':
        ++p_;
        return parse_ident("alse");
      case '"': {
        ++p_;
        DiscardedText text;
        return parse_string(text);
      }
      case '[':
        if (!enter()) return false;
        ++p_;
        if (!walk_array([this] { return skip_value(); })) return false;
        --depth_;
        return true;
      case '{':
        if (!enter()) return false;
        ++p_;
        if (!skip_object()) return false;
        --depth_;
        return true;
      default:
        break;
    }
    JsonToken::Scalar number;
    return parse_scalar(number);
  }

  bool skip_object() {
    MemberNames& names = names_[static_cast<std::size_t>(depth_)];
    names.clear();
    const auto read_name = [this, &names] {
      if (!parse_string(names.appending())) return false;
      skip_whitespace();
      if (!names.add_appended() && !keep_duplicates_) {
        return fail_consumed("duplicate field `" + std::string(names.last_appended()) + "`");
      }
      return true;
    };
    return walk_object(read_name, [this] { return skip_value(); });
  }

  bool keep_duplicates_ = false;
  bool colon_pending_ = false;
  // Whether the container entered last has had no element or member yet; a
  // reader finishes each element before asking for the next, so one flag is enough.
  bool first_in_container_ = false;
  const char* closed_at_ = nullptr;  // just after the closing bracket read last
  // The names of the object open at each depth, to find a repeated one.
  std::vector<MemberNames> names_;
};

}  // namespace detail

TextSource::TextSource(std::string_view text, std::size_t from)
    : parser_(std::make_unique<detail::TextParser>(text, from)) {}

TextSource::~TextSource() = default;

JsonResult<JsonKind> TextSource::peek() {
  JsonKind kind = JsonKind::Null;
  if (!parser_->peek(kind)) return parser_->take_error();
  return kind;
}

JsonResult<JsonToken> TextSource::token() {
  JsonToken token;
  if (!parser_->token(token)) return parser_->take_error();
  return token;
}

std::expected<void, JsonError> TextSource::skip(DuplicateMembers duplicates) {
  if (!parser_->skip(duplicates)) return parser_->take_error();
  return {};
}

std::expected<void, JsonError> TextSource::enter_array() {
  if (!parser_->open_container()) return parser_->take_error();
  return {};
}

std::expected<void, JsonError> TextSource::enter_object() {
  if (!parser_->open_container()) return parser_->take_error();
  return {};
}

JsonResult<bool> TextSource::next_element() {
  bool more = false;
  if (!parser_->next_in_container(']', detail::json_message::kEofList, detail::json_message::kExpectedListCommaOrEnd,
                                  more)) {
    return parser_->take_error();
  }
  return more;
}

JsonResult<std::optional<std::string>> TextSource::next_member(JsonPos& key_end) {
  std::optional<std::string> name;
  if (!parser_->next_member(name, key_end)) return parser_->take_error();
  return name;
}

JsonPos TextSource::closed_at() {
  return parser_->closed_at();
}

std::unique_ptr<JsonSource> TextSource::reread_next() {
  return std::make_unique<TextSource>(parser_->whole_text(), parser_->offset());
}

std::string_view TextSource::text_ahead() {
  JsonKind kind = JsonKind::Null;
  if (!parser_->peek(kind)) {
    // The reader that asked finds the same problem when it reads the value.
    parser_->forget_error();
    return {};
  }
  return parser_->rest();
}

void TextSource::skip_text(std::size_t bytes) {
  parser_->skip_text(bytes);
}

std::size_t TextSource::text_offset() const {
  return parser_->offset();
}

std::expected<void, JsonError> TextSource::finish() {
  if (!parser_->finish()) return parser_->take_error();
  return {};
}

}  // namespace brackfern
