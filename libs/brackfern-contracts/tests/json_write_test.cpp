/*
 * Pins the exact text of the JSON writers. The pretty form is checked for scalars, string escaping
 * and indentation, and for a byte-for-byte round trip through parse_json. The one-line form is
 * checked two ways: written straight from a parsed value, and taken by append_one_line_of_pretty
 * from pretty text made at depth 0 and 3. JsonValue lookup, building and equality close the file.
 */
#include <brackfern/contracts/json_value.hpp>
#include <brackfern/contracts/testing/json_tree.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace brackfern {
namespace {

// Whole doubles keep ".0" in full decimal up to 1e15 and switch to exponent form at 1e16. Small
// values are written in full down to 0.00001, and 0.000001 becomes "1e-6". NaN and infinity become
// null.
TEST(JsonWrite, ScalarsAreWrittenExactly) {
  const struct {
    JsonValue value;
    std::string text;
  } cases[] = {
      {JsonValue(), "null"},
      {JsonValue(true), "true"},
      {JsonValue(false), "false"},
      {JsonValue(std::uint64_t{0}), "0"},
      {JsonValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {JsonValue(std::int64_t{-5}), "-5"},
      {JsonValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {JsonValue::integer(7), "7"},
      {JsonValue(1.5), "1.5"},
      {JsonValue(1.0), "1.0"},
      {JsonValue(-0.0), "-0.0"},
      {JsonValue(0.1), "0.1"},
      {JsonValue(123.456), "123.456"},
      {JsonValue(1e15), "1000000000000000.0"},
      {JsonValue(1e16), "1e16"},
      {JsonValue(1.5e20), "1.5e20"},
      {JsonValue(0.0001), "0.0001"},
      {JsonValue(0.00001), "0.00001"},
      {JsonValue(0.000001), "1e-6"},
      {JsonValue(-1.5e-7), "-1.5e-7"},
      {JsonValue(std::numeric_limits<double>::quiet_NaN()), "null"},
      {JsonValue(std::numeric_limits<double>::infinity()), "null"},
      {JsonValue("plain"), "\"plain\""},
      {JsonValue(""), "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write_pretty_json(c.value), c.text);
  }
}

TEST(JsonWrite, StringsAreEscapedMinimally) {
  // The explicit length 4 keeps the leading NUL, which would otherwise end the literal.
  const std::string raw =
      std::string("q\"b\\s/\b\f\n\r\t") + std::string("\0\x01\x1f\x7f", 4) + "\xC3\xA9\xF0\x9F\x98\x80";
  EXPECT_EQ(write_pretty_json(JsonValue(raw)),
            "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0000\\u0001\\u001f\x7f\xC3\xA9\xF0\x9F\x98\x80\"");
  // A default value writes as null, and adding a member makes it an object. Keys are escaped like
  // values.
  JsonValue object;
  object.add("ke\"y\n", JsonValue(1.0));
  EXPECT_EQ(write_pretty_json(object), "{\n  \"ke\\\"y\\n\": 1.0\n}");
}

// Each level indents two more spaces. Empty arrays and objects stay as [] and {}, even as members.
TEST(JsonWrite, NestedContainersAreIndentedByTwoSpaces) {
  JsonValue inner = JsonValue::empty_object();
  inner.add("b", JsonValue());
  JsonValue::Array list;
  list.emplace_back(JsonValue::integer(1));
  list.emplace_back(std::move(inner));
  list.emplace_back(JsonValue::Array{JsonValue::integer(-2), JsonValue("x")});
  JsonValue doc;
  doc.add("a", JsonValue(std::move(list)))
      .add("c", JsonValue::empty_object())
      .add("d", JsonValue::empty_array())
      .add("e", JsonValue("x"));
  EXPECT_EQ(write_pretty_json(doc),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": null\n"
            "    },\n"
            "    [\n"
            "      -2,\n"
            "      \"x\"\n"
            "    ]\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"e\": \"x\"\n"
            "}");
  EXPECT_EQ(write_pretty_json(JsonValue::empty_array()), "[]");
  EXPECT_EQ(write_pretty_json(JsonValue::empty_object()), "{}");
}

TEST(JsonWrite, RoundTripThroughTheReader) {
  const std::string text =
      "{\n"
      "  \"name\": \"caf\xC3\xA9 \\\"q\\\" \\u0001\",\n"
      "  \"count\": 18446744073709551615,\n"
      "  \"delta\": -9223372036854775808,\n"
      "  \"ratio\": 0.30000000000000004,\n"
      "  \"big\": 1.8446744073709552e19,\n"
      "  \"items\": [\n"
      "    true,\n"
      "    false,\n"
      "    null,\n"
      "    [],\n"
      "    {}\n"
      "  ],\n"
      "  \"nested\": {\n"
      "    \"deep\": [\n"
      "      {\n"
      "        \"x\": -0.0\n"
      "      }\n"
      "    ]\n"
      "  }\n"
      "}";
  const auto first = parse_json(text);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const std::string written = write_pretty_json(*first);
  EXPECT_EQ(written, text);
  const auto second = parse_json(written);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
}

// The one-line form of a value, written directly and taken from its file
// form at any depth, with the texts whose spaces, quotes and backslashes
// belong to the strings.
TEST(JsonWrite, OneLineFormFromTheValueAndFromTheFileForm) {
  // Each is read, then written back in one line.
  std::vector<std::string> cases = {
      R"({"a":[1,{"b":null},[-2,"x"]],"c":{},"d":[],"e":1.5})",
      R"({"spaced key":"a  b : c ,\n {","q":"\"","says":"\": x","tail":"ends in \\","both":"\\\"x"})",
      R"(["","\u0001 \t",true,false,18446744073709551615,-9223372036854775808,[[]]])",
      R"("just text, with spaces")",
      R"({"a name \" with \\ escapes: long":{"x\\":"\\\\\"","":[" : ",{"\"":"y"}]}})",
      "{\"caf\xC3\xA9\":\"\xE2\x80\xA8 \"}",
      std::string(40, '[') + R"(" deep ")" + std::string(40, ']'),
  };
  // All of them at once, many times, under names of every length, so that
  // each byte of layout falls at every place of the 64-byte blocks.
  std::string long_text = "{";
  // Even i gives a key of i 'k's. Odd i gives 2i backslashes, which the reader decodes to i
  // backslashes. The values cycle through the cases by i % cases.size().
  for (std::size_t i = 1; i <= 64; ++i) {
    long_text += (i == 1 ? "\"" : ",\"") + (i % 2 == 0 ? std::string(i, 'k') : std::string(2 * i, '\\')) +
                 "\":" + cases[i % cases.size()];
  }
  // It is added after the loop, so the long object never holds itself.
  cases.push_back(long_text + "}");
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const auto value = parse_json(text);
    ASSERT_TRUE(value.has_value()) << value.error().message;
    // No spaces follow ':' or ',', so the output equals the compact input.
    EXPECT_EQ(write_one_line_json(*value), text);
    // Pretty text made at depth 3 is indented more deeply. The one-line result must not depend on
    // that, and must append after "x" without changing it.
    for (const std::size_t depth : {std::size_t{0}, std::size_t{3}}) {
      std::string pretty;
      append_pretty_json(pretty, *value, depth);
      std::string one_line = "x";
      append_one_line_of_pretty(one_line, pretty);
      EXPECT_EQ(one_line, std::string("x") + text);
    }
  }
}

// find returns nullptr both for an absent key and for a value that is not an object.
TEST(JsonValueOps, FindAddAndEquality) {
  JsonValue doc;
  doc.add("a", JsonValue::integer(1)).add("b", JsonValue("x"));
  ASSERT_NE(doc.find("b"), nullptr);
  EXPECT_EQ(*doc.find("b")->as_string(), "x");
  EXPECT_EQ(doc.find("z"), nullptr);
  EXPECT_EQ(JsonValue(true).find("a"), nullptr);

  // Positions do not take part in equality; kinds, contents and order do.
  const auto read = parse_json(" {\"a\": 1, \"b\": \"x\"}");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, doc);
  JsonValue reordered;
  reordered.add("b", JsonValue("x")).add("a", JsonValue::integer(1));
  EXPECT_FALSE(reordered == doc);
  // Signed, unsigned and floating numbers are distinct kinds, so equal numbers still differ.
  EXPECT_FALSE(JsonValue(std::uint64_t{5}) == JsonValue(std::int64_t{5}));
  EXPECT_FALSE(JsonValue(std::uint64_t{5}) == JsonValue(5.0));
  EXPECT_FALSE(JsonValue::empty_array() == JsonValue::empty_object());
  EXPECT_TRUE(JsonValue(JsonValue::Array{JsonValue("a")}) == JsonValue(JsonValue::Array{JsonValue("a")}));
  EXPECT_FALSE(JsonValue(JsonValue::Array{JsonValue("a")}) == JsonValue(JsonValue::Array{JsonValue("b")}));
}

}  // namespace
}  // namespace brackfern
