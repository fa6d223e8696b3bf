// The presences, codecs and unknown-member policies that no document of this library declares yet,
// through a small declared document: what each reads, refuses and writes.

#include <brackfern/contracts/json_document.hpp>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace brackfern {
namespace {

// The names the named_enum codec gives Level; the refusal of "mid" lists them in this order.
enum class Level { Low, High };
constexpr std::array<std::string_view, 2> kLevelNames{"low", "high"};

// A nested document declared to refuse unknown members. An extra member inside "child" is
// therefore an error, while Probe itself lets "other" through.
struct Leaf {
  std::uint8_t weight = 0;
  // Reads a Leaf through its declaration below.
  static JsonResult<Leaf> from_json(JsonSource& source);
  friend bool operator==(const Leaf&, const Leaf&) = default;
};

// One member for each presence (required, optional, nullable, omit_empty) over integer, boolean,
// text, enum, array and nested-document codecs.
struct Probe {
  std::uint16_t port = 0;
  std::optional<bool> enabled;
  std::optional<std::string> note;
  Level level = Level::Low;
  std::vector<std::string> tags;
  std::optional<Leaf> child;
  friend bool operator==(const Probe&, const Probe&) = default;
};

}  // namespace

namespace json_doc {
template <>
inline constexpr auto kDeclaration<Leaf> =
    declare("struct Leaf", UnknownMembers::Refuse, member("weight", &Leaf::weight, required, u8));
// No unknown-member policy is given here, and the first case shows the extra "other" member read
// past without error. Members are written in declaration order, not in the order they were read:
// "port" comes first although "note" came first in the text.
template <>
inline constexpr auto kDeclaration<Probe> = declare(
    "struct Probe", member("port", &Probe::port, required, u16), member("enabled", &Probe::enabled, optional, boolean),
    member("note", &Probe::note, nullable, text),
    member("level", &Probe::level, required, named_enum<Level, kLevelNames>),
    member("tags", &Probe::tags, omit_empty, array_of(text)), member("child", &Probe::child, optional, document<Leaf>));
}  // namespace json_doc

namespace {

JsonResult<Leaf> Leaf::from_json(JsonSource& source) {
  return json_doc::read<Leaf>(source);
}

TEST(JsonDocumentTest, EachPresenceAndCodecReadsAndWritesAsDeclared) {
  struct Case {
    std::string_view text;
    std::string_view written;  // the file form of what was read, or the reader's message
  };
  // The third case shows explicit nulls for the optional members and an empty tags array reading
  // like absence. All three are left out of the written form, while the nullable note is written
  // as null. A missing nullable member is still refused, as the fourth case shows.
  const Case cases[] = {
      {R"({"note": null, "level": "low", "port": 1, "other": [1]})",
       "{\n  \"port\": 1,\n  \"note\": null,\n  \"level\": \"low\"\n}"},
      {R"({"port": 65535, "enabled": false, "note": "n", "level": "high", "tags": ["a", "b"], "child": {"weight": 9}})",
       "{\n  \"port\": 65535,\n  \"enabled\": false,\n  \"note\": \"n\",\n  \"level\": \"high\",\n  \"tags\": [\n    "
       "\"a\",\n    \"b\"\n  ],\n  \"child\": {\n    \"weight\": 9\n  }\n}"},
      {R"({"port": 1, "enabled": null, "note": null, "level": "low", "tags": [], "child": null})",
       "{\n  \"port\": 1,\n  \"note\": null,\n  \"level\": \"low\"\n}"},
      {R"({"port": 1, "level": "low"})", "missing field `note`"},
      {R"({"port": 1, "note": null, "level": "low", "tags": null})", "invalid type: null, expected a sequence"},
      {R"({"port": 65536, "note": null, "level": "low"})", "invalid value: integer `65536`, expected u16"},
      {R"({"port": 1, "note": null, "level": "mid"})", "unknown variant `mid`, expected `low` or `high`"},
      {R"({"port": 1, "note": null, "level": "low", "child": {}})", "missing field `weight`"},
      {R"({"port": 1, "note": null, "level": "low", "child": {"weight": 1, "other": 2}})",
       "unknown field `other`, expected `weight`"},
      {R"([])", "invalid type: sequence, expected struct Probe"},
  };
  // A read error must match the expected message. A document that reads must write the expected
  // text, write the same text through its tree, and read back to an equal Probe.
  for (const Case& c : cases) {
    auto probe = read_document_with(c.text, &json_doc::read<Probe>);
    if (!probe) {
      EXPECT_EQ(probe.error().message, c.written) << c.text;
      continue;
    }
    std::string written;
    // Written at indent level 0 into an empty string, so the result is the whole file form and
    // nothing else.
    json_doc::append_pretty(written, *probe, 0);
    EXPECT_EQ(written, c.written) << c.text;
    EXPECT_EQ(write_pretty_json(json_doc::to_tree(*probe)), written) << c.text;
    EXPECT_EQ(read_document_with(written, &json_doc::read<Probe>), probe) << c.text;
  }
}

// A member written as null when empty that may also be missing.
struct Slot {
  // Empty is written as null; the cases show it read as empty both when the member is missing and
  // when it is null.
  std::optional<std::uint8_t> value;
  std::uint8_t after = 0;
};

}  // namespace

// With nullable_or_absent a missing member reads as empty, where a plain nullable member would be
// refused as missing.
template <>
inline constexpr auto json_doc::kDeclaration<Slot> = json_doc::declare(
    "struct Slot", json_doc::member("value", &Slot::value, json_doc::nullable_or_absent, json_doc::u8),
    json_doc::member("after", &Slot::after, json_doc::required, json_doc::u8));

namespace {

TEST(JsonDocumentTest, ANullableOrAbsentMemberMayBeMissingAndIsWrittenAsNull) {
  struct Case {
    std::string_view text;
    std::string_view written;  // the file form of what was read, or the reader's message
  };
  // The third case puts "value" after "after", yet it is still written first, in declaration
  // order. A string where u8 is declared is refused, with the string quoted in the message.
  const Case cases[] = {
      {R"({"after": 1})", "{\n  \"value\": null,\n  \"after\": 1\n}"},
      {R"({"value": null, "after": 1})", "{\n  \"value\": null,\n  \"after\": 1\n}"},
      {R"({"after": 1, "value": 7})", "{\n  \"value\": 7,\n  \"after\": 1\n}"},
      {R"({"value": "7", "after": 1})", "invalid type: string \"7\", expected u8"},
  };
  // Same checks as the Probe test but without the read-back, since Slot declares no equality.
  for (const Case& c : cases) {
    auto slot = read_document_with(c.text, &json_doc::read<Slot>);
    if (!slot) {
      EXPECT_EQ(slot.error().message, c.written) << c.text;
      continue;
    }
    std::string written;
    json_doc::append_pretty(written, *slot, 0);
    EXPECT_EQ(written, c.written) << c.text;
    EXPECT_EQ(write_pretty_json(json_doc::to_tree(*slot)), written) << c.text;
  }
}

}  // namespace
}  // namespace brackfern
