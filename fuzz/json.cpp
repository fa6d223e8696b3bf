// The JSON reader, the file writer and the canonical form on arbitrary bytes.
//
// Properties: nothing crashes; the program's reader, stepping over the text
// as it steps over a member it ignores, accepts exactly what the tests' tree
// reader accepts and refuses the rest with the same error at the same place;
// a value that was read, written in the file form and read again is the same
// value; a value whose canonical form exists reads back from that form, and
// the canonical form of what was read back is the same bytes.

#include "fuzz_check.hpp"

#include <brackfern/contracts/json_read.hpp>
#include <brackfern/contracts/json_value.hpp>
#include <brackfern/contracts/testing/json_tree.hpp>
#include <brackfern/crypto/canonical_json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zzv_fuzz::require;
  const std::string_view text = zzv_fuzz::as_text(data, size);
  auto value = brackfern::parse_json(text);
  const auto stepped = brackfern::read_document_with(
      text, [](brackfern::JsonSource& source) { return source.skip(brackfern::DuplicateMembers::Refuse); });
  require(stepped.has_value() == value.has_value(), "the reader steps over exactly the texts the tree reader reads");
  if (!value) {
    require(stepped.error() == value.error(), "the reader refuses a text with the tree reader's error");
    return 0;
  }

  const std::string pretty = brackfern::write_pretty_json(*value);
  auto reread = brackfern::parse_json(pretty);
  require(reread.has_value(), "the file form of a parsed value parses");
  require(*reread == *value, "the file form of a parsed value reads back equal");
  require(brackfern::write_pretty_json(*reread) == pretty, "writing the file form is stable");

  auto canonical = brackfern::canonical_bytes(*value);
  if (!canonical) return 0;
  auto canonical_value = brackfern::parse_json(*canonical);
  require(canonical_value.has_value(), "canonical bytes parse");
  auto again = brackfern::canonical_bytes(*canonical_value);
  require(again.has_value(), "canonical bytes of canonical bytes exist");
  require(*again == *canonical, "canonical bytes are idempotent");
  return 0;
}
