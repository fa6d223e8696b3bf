// The JSON reader's scalar readers: how values are described in errors,
// unsigned integers, booleans and strings, and enumeration names.

#include "json_read_support.hpp"

#include <brackfern/contracts/json_read.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brackfern {
namespace {

using json_read_testing::expect_error;
using json_read_testing::on_text;

// Each literal is read as one token and described as errors quote it. Integers that fit u64 stay
// integers, but 2^64 falls to floating point and prints as `18446744073709552000.0`. "-0" becomes
// `-0.0`. Floats print in full decimal with a fractional part, as 1e20 and 1e-7 show. Strings keep
// their escapes as written, and arrays and objects are named only by kind.
TEST(JsonRead, DescribesValuesAsTheReaderDoes) {
  const struct {
    std::string text;
    std::string description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"-0", "floating point `-0.0`"},
      {"0.1", "floating point `0.1`"},
      {"1e20", "floating point `100000000000000000000.0`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"-123.456", "floating point `-123.456`"},
      {R"("abc")", R"(string "abc")"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TextSource source(c.text);
    const auto token = source.token();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(describe_json_token(*token), c.description);
  }
}

// Columns are 1-based and point at a scalar's last byte: in "[-1]" the '1' is column 3. Containers
// are refused at column 1, the place before their own bracket. Out-of-range integers give "invalid
// value", and other kinds give "invalid type", including 2^64, which has already become a float.
TEST(JsonRead, UnsignedReadersRefuseOtherValuesAtTheirEnd) {
  // Gives a reader's error, or nullopt on success, so a case that reads cleanly fails the
  // assertion below.
  const auto error_of = [](auto result) -> std::optional<JsonError> {
    if (result) return std::nullopt;
    return result.error();
  };
  const struct {
    std::string text;
    int width;  // 64, 16 or 8
    std::string message;
    std::size_t column;
  } cases[] = {
      {"[-1]", 64, "invalid value: integer `-1`, expected u64", 3},
      {"[1.5]", 64, "invalid type: floating point `1.5`, expected u64", 4},
      {"[\"5\"]", 64, "invalid type: string \"5\", expected u64", 4},
      {"[null]", 64, "invalid type: null, expected u64", 5},
      {"[true]", 64, "invalid type: boolean `true`, expected u64", 5},
      {"[18446744073709551616]", 64, "invalid type: floating point `18446744073709552000.0`, expected u64", 21},
      {"[[]]", 16, "invalid type: sequence, expected u16", 1},  // before the bracket
      {"[65536]", 16, "invalid value: integer `65536`, expected u16", 6},
      {"[-3]", 16, "invalid value: integer `-3`, expected u16", 3},
      {"[256]", 8, "invalid value: integer `256`, expected u8", 4},
      {"[{}]", 8, "invalid type: map, expected u8", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Steps into the array and onto its first element before reading, so the reported column
    // belongs to the element. value_or(false) counts an error from next_element as a failed
    // expectation.
    const auto first_element = [&c](auto read) {
      TextSource source(c.text);
      EXPECT_TRUE(enter_array(source, "a sequence").has_value());
      EXPECT_TRUE(source.next_element().value_or(false));
      return read(source);
    };
    std::optional<JsonError> error;
    // Width picks which reader runs; the other two lines leave error untouched.
    if (c.width == 64) error = error_of(first_element(read_u64));
    if (c.width == 16) error = error_of(first_element(read_u16));
    if (c.width == 8) error = error_of(first_element(read_u8));
    ASSERT_TRUE(error.has_value());
    expect_error(*error, c.message, 1, c.column);
  }
  // The top of each width, and zero for u8, are accepted, bounding the refused 65536 and 256.
  EXPECT_EQ(on_text("18446744073709551615", [&](JsonSource& s) { return read_u64(s); }).value(), UINT64_MAX);
  EXPECT_EQ(on_text("65535", [&](JsonSource& s) { return read_u16(s); }).value(), 65535);
  EXPECT_EQ(on_text("255", [&](JsonSource& s) { return read_u8(s); }).value(), 255);
  EXPECT_EQ(on_text("0", [&](JsonSource& s) { return read_u8(s); }).value(), 0);
}

// read_string decodes escapes, so \t becomes a tab. A refused scalar is reported at its last byte,
// which is column 5 for " null" after the leading space.
TEST(JsonRead, BoolAndStringReaders) {
  EXPECT_EQ(on_text("true", [&](JsonSource& s) { return read_bool(s); }).value(), true);
  EXPECT_EQ(on_text(R"("x\ty")", [&](JsonSource& s) { return read_string(s); }).value(), "x\ty");
  expect_error(on_text("1", [&](JsonSource& s) { return read_bool(s); }).error(),
               "invalid type: integer `1`, expected a boolean", 1, 1);
  expect_error(on_text(" null", [&](JsonSource& s) { return read_string(s); }).error(),
               "invalid type: null, expected a string", 1, 5);
}

// The wording depends only on the count of names: none, one in backticks, two joined by "or", or
// three or more after "one of".
TEST(JsonRead, ExpectedNamesText) {
  const std::array<std::string_view, 3> names = {"a", "b", "c"};
  const std::span<const std::string_view> all(names);
  EXPECT_EQ(expected_names_text(all.first(0)), "there are no fields");
  EXPECT_EQ(expected_names_text(all.first(1)), "`a`");
  EXPECT_EQ(expected_names_text(all.first(2)), "`a` or `b`");
  EXPECT_EQ(expected_names_text(all), "one of `a`, `b`, `c`");
}

// Names match exactly and by case, giving the position in the list. An unknown string is reported
// at its closing quote, which is column 9 for `  "delta"`. With no names the message says "there
// are no variants", not "there are no fields".
TEST(JsonRead, EnumIndex) {
  const std::array<std::string_view, 3> names = {"alpha", "beta", "gamma"};
  const std::span<const std::string_view> all(names);
  EXPECT_EQ(on_text(R"("gamma")", [&](JsonSource& s) { return read_enum_index(s, all); }).value(), 2u);
  expect_error(on_text(R"(  "delta")", [&](JsonSource& s) { return read_enum_index(s, all); }).error(),
               "unknown variant `delta`, expected one of `alpha`, `beta`, `gamma`", 1, 9);
  expect_error(on_text(R"("Alpha")", [&](JsonSource& s) { return read_enum_index(s, all.first(2)); }).error(),
               "unknown variant `Alpha`, expected `alpha` or `beta`", 1, 7);
  expect_error(on_text(R"("x")", [&](JsonSource& s) { return read_enum_index(s, all.first(1)); }).error(),
               "unknown variant `x`, expected `alpha`", 1, 3);
  expect_error(on_text(R"("x")", [&](JsonSource& s) { return read_enum_index(s, all.first(0)); }).error(),
               "unknown variant `x`, there are no variants", 1, 3);
  // Not a string: refused at the value's first byte; the object form before its bracket.
  expect_error(on_text("5", [&](JsonSource& s) { return read_enum_index(s, all); }).error(), "expected value", 1, 1);
  // The array is refused at its own bracket, column 2 after the space.
  expect_error(on_text(" [\"a\"]", [&](JsonSource& s) { return read_enum_index(s, all); }).error(), "expected value", 1,
               2);
  // Column 0 is the place before the brace at column 1.
  expect_error(on_text("{\"a\": 1}", [&](JsonSource& s) { return read_enum_index(s, all); }).error(),
               "invalid type: map, expected variant identifier", 1, 0);
  // read_tag_index names the refused integer, where read_enum_index says only "expected value".
  expect_error(on_text("5", [&](JsonSource& s) { return read_tag_index(s, all); }).error(),
               "invalid type: integer `5`, expected variant identifier", 1, 1);
}

}  // namespace
}  // namespace brackfern
