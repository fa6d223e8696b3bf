#pragma once

// The words of a command line as the parser reads them before and besides
// CLI11: numbers, empty values, and the near misses it suggests a fix for.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidazavavide {

// A decimal unsigned 64-bit number: digits only (010 is ten), no sign, within
// range. CLI11's own integer conversion is not used for this: it wraps -1,
// accepts +3 and 0x10, reads 010 as octal eight and clamps values beyond the range.
[[nodiscard]] std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// Why `text` is not such a number, or "" when it is.
[[nodiscard]] std::string decimal_u64_problem(const std::string& text);

// CLI11 reads `--name=` (an empty value after '=') as `--name` alone and then
// takes the NEXT word as the value, so `--node-id= --force` would make
// "--force" the node id. Such a word is handed over as `--name` followed by
// an empty word, which CLI11 reads as the empty value it is. Words after a
// bare `--` are left alone.
[[nodiscard]] std::vector<std::string> with_empty_values_split(const std::vector<std::string>& args);

// "; did you mean 'status'?" for the first word with a near candidate
// (naming that word when there are several), or nothing.
[[nodiscard]] std::string suggestion_for(
    const std::vector<std::string>& words,
    const std::function<std::vector<std::string>(const std::string&)>& candidates_for);

// CLI11's own message lists the unexpected words last to first; this one
// keeps the order in which they were given.
[[nodiscard]] std::string extras_message(const std::vector<std::string>& words);

// What a word after an option is when it cannot be that option's value:
// anything that begins with '-' and is longer than one character, so that
// `--state --force` never names a file "--force". A lone "-" is a value.
[[nodiscard]] bool looks_like_an_option(const std::string& word);

}  // namespace zidazavavide
