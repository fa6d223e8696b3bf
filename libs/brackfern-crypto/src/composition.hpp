#pragma once

// Composition of text for canonical JSON: the only pairs that compose are an
// ASCII letter followed by one of seven combining marks.

#include <string>
#include <string_view>

namespace brackfern::detail {

[[nodiscard]] bool is_ascii(std::string_view text);

// Appends the composed form of non-ASCII `text` to `out`.
void compose_into(std::string_view text, std::string& out);

}  // namespace brackfern::detail
