/*
 * Prepares and checks command-line words alongside CLI11. It parses strict decimal 64-bit numbers,
 * splits an option given an empty value after '=' into the option and an empty word, and builds
 * the message for unexpected words in the order given. For a mistyped word, suggestion_for asks
 * the caller's callback for candidates, then nearest scores each one with edit_distance after
 * stripping leading dashes and any '=value'. No function keeps state between calls.
 */
#include "command_words.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>

namespace zidazavavide {
namespace {

// The number of single-byte edits (insertion, deletion, substitution, or
// swapping two neighbours) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // An (a+1) by (b+1) table where d[i][j] is the distance between the first i bytes of a and the
  // first j bytes of b; the first row and column count pure insertions or deletions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, substitution});
      // A swap of two neighbours counts as one edit rather than two substitutions: 'stauts'
      // against 'status' ends at 1, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string_view without_dashes(std::string_view word) {
  while (word.starts_with('-')) word.remove_prefix(1);
  return word;
}

// The one candidate that `word` most likely meant to be: the same name with
// other dashes, a name it begins, or one at most a third of its length of
// edits away (one edit for short names). Nothing when two are equally near
// or the word already is a candidate (then it is misplaced, not mistyped).
std::optional<std::string> nearest(const std::string& word, const std::vector<std::string>& candidates) {
  // Only the part before '=' is compared, and without leading dashes: '--stat=x' is scored as
  // 'stat'.
  const std::string_view typed = without_dashes(std::string_view(word).substr(0, word.find('=')));
  std::optional<std::string> best;
  std::size_t best_score = SIZE_MAX;
  bool tied = false;
  for (const std::string& candidate : candidates) {
    // The exact word, dashes included, ends the search with nothing.
    if (candidate == word) return std::nullopt;
    const std::string_view name = without_dashes(candidate);
    std::size_t score = edit_distance(typed, name);
    // A prefix of a name scores at most 1: 'st' against 'status' scores 1 instead of 4 and so
    // passes that name's limit of 2.
    if (!typed.empty() && name.starts_with(typed)) score = std::min<std::size_t>(score, 1);
    // The same name with other dashes, such as '-force' for '--force', scores 0.
    if (typed == name) score = 0;
    // The limit is the name's length divided by three, but at least 1: 'status' allows 2 edits,
    // and a three-letter name allows 1.
    if (score > std::max<std::size_t>(1, name.size() / 3)) continue;
    if (score < best_score) {
      best = candidate;
      best_score = score;
      tied = false;
    } else if (score == best_score) {
      tied = true;
    }
  }
  return tied ? std::nullopt : best;
}

}  // namespace

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  // Empty text, and any byte outside 0-9, is refused before conversion, so from_chars never sees a
  // sign or any other prefix.
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits beyond UINT64_MAX make from_chars report an error, so they are refused rather than
  // clamped.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string decimal_u64_problem(const std::string& text) {
  if (parse_decimal_u64(text)) return {};
  return "'" + text + "' is not a decimal unsigned 64-bit number (digits only, no sign, at most " +
         std::to_string(UINT64_MAX) + ")";
}

std::vector<std::string> with_empty_values_split(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  bool options_ended = false;
  for (const std::string& arg : args) {
    // The '--' word itself is copied unchanged; only the words after it are exempt.
    if (arg == "--") options_ended = true;
    // This matches only '--name=' with a single '=' at the end and at least one name character:
    // '--=' and '--a=b=' pass through unchanged.
    const bool empty_value = !options_ended && arg.size() > 3 && arg.starts_with("--") && arg.back() == '=' &&
                             arg.find('=') == arg.size() - 1;
    if (empty_value) {
      words.push_back(arg.substr(0, arg.size() - 1));
      words.emplace_back();
    } else {
      words.push_back(arg);
    }
  }
  return words;
}

std::string suggestion_for(const std::vector<std::string>& words,
                           const std::function<std::vector<std::string>(const std::string&)>& candidates_for) {
  for (const std::string& word : words) {
    if (const auto near = nearest(word, candidates_for(word))) {
      // Only the first word that has a near candidate yields a suggestion. That word is named only
      // when more than one word was given.
      return "; did you mean '" + *near + "'" + (words.size() == 1 ? "" : " for '" + word + "'") + "?";
    }
  }
  return {};
}

std::string extras_message(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return words.size() == 1 ? "The following argument was not expected: " + joined
                           : "The following arguments were not expected: " + joined;
}

bool looks_like_an_option(const std::string& word) {
  return word.size() > 1 && word.front() == '-';
}

}  // namespace zidazavavide
