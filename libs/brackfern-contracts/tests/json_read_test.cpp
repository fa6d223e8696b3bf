/*
 * Tests the program's reader as it works on a JsonSource: read_object driven by a table of named
 * fields, its policies for unknown members, and the read_array, read_nullable and read_parsed
 * helpers. Members the reader ignores are stepped over by skip, which must refuse bad text exactly
 * as parse_json does while keeping no tree. A global operator new that counts bytes bounds what
 * skipping allocates. Errors carry the line and column where the value ended, also when a value is
 * read a second time through reread_next, or from a parsed tree through read_tree_with.
 */
#include <brackfern/contracts/json_read.hpp>
#include <brackfern/contracts/testing/json_tree.hpp>

#include "json_read_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Bytes handed out by operator new in this test program, for the bounds on
// what reading allocates.
std::size_t allocated_bytes = 0;

// Out of line, so that the compiler does not pair the inlined free with new.
[[gnu::noinline]] void* operator new(std::size_t size) {
  // Every request is counted, even one that then fails. Size 0 asks malloc for one byte so that a
  // valid pointer comes back, not a null that would be taken for failure. The counter only grows,
  // so tests compare differences.
  allocated_bytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both deletes hand the block back to free, pairing with the malloc above.
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}

namespace brackfern {
namespace {

// On failure the test is marked failed and an empty JsonValue comes back, so the caller can go on.
JsonValue parsed(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.has_value()) << value.error().message;
  return value ? std::move(*value) : JsonValue{};
}

using json_read_testing::expect_error;
using json_read_testing::on_text;

// A small document type read through read_object.
struct Thing {
  std::string name;
  std::uint16_t port = 0;
  std::optional<std::string> note;
};

// Each JsonField is a name, whether it is required, and a handler. The handler reads the member's
// value from the source it is given into thing, which is captured by reference. thing is returned
// only if read_object finished without error.
std::expected<Thing, JsonError> read_thing(JsonSource& v, UnknownMembers unknown = UnknownMembers::Ignore) {
  Thing thing;
  auto done = read_object(v, "struct Thing",
                          {
                              {"name", true,
                               [&](JsonSource& f) -> std::expected<void, JsonError> {
                                 auto s = read_string(f);
                                 if (!s) return std::unexpected(s.error());
                                 thing.name = *s;
                                 return {};
                               }},
                              {"port", true,
                               [&](JsonSource& f) -> std::expected<void, JsonError> {
                                 auto p = read_u16(f);
                                 if (!p) return std::unexpected(p.error());
                                 thing.port = *p;
                                 return {};
                               }},
                              {"note", false,
                               [&](JsonSource& f) -> std::expected<void, JsonError> {
                                 // read_nullable gives an empty optional for null, so a null note
                                 // leaves note empty.
                                 auto n = read_nullable(f, read_string);
                                 if (!n) return std::unexpected(n.error());
                                 thing.note = *n;
                                 return {};
                               }},
                          },
                          unknown);
  if (!done) return std::unexpected(done.error());
  return thing;
}

TEST(JsonRead, ObjectReadsKnownMembersAndIgnoresOthers) {
  // The unknown "extra" member, holding nested containers, is stepped over under the default
  // Ignore policy. Members are matched by name whatever their order.
  const auto thing =
      on_text(R"({"extra":[1,{}],"port":8080,"name":"n","note":"hi"})", [&](JsonSource& s) { return read_thing(s); });
  ASSERT_TRUE(thing.has_value()) << thing.error().message;
  EXPECT_EQ(thing->name, "n");
  EXPECT_EQ(thing->port, 8080);
  EXPECT_EQ(thing->note, "hi");
  const auto without_note =
      on_text(R"({"name":"n","port":1,"note":null})", [&](JsonSource& s) { return read_thing(s); });
  ASSERT_TRUE(without_note.has_value());
  EXPECT_FALSE(without_note->note.has_value());
}

TEST(JsonRead, ObjectErrorsCarryMessageAndPosition) {
  // Type and value errors sit on the value's last byte, missing-field errors on the closing brace,
  // and unknown-field errors on the closing quote of the name. A root of the wrong container kind
  // is placed at column 0, a string root at its closing quote.
  const struct {
    std::string text;
    UnknownMembers unknown;
    std::string message;
    std::size_t line;
    std::size_t column;
  } cases[] = {
      {"{\n  \"name\": \"n\",\n  \"port\": 70000\n}", UnknownMembers::Ignore,
       "invalid value: integer `70000`, expected u16", 3, 15},
      {"{\n  \"name\": \"n\"\n}", UnknownMembers::Ignore, "missing field `port`", 3, 1},
      // The first required field in declaration order is the one reported.
      {"{ \"note\": null }", UnknownMembers::Ignore, "missing field `name`", 1, 16},
      // Members are judged in document order: the bad port comes first.
      {R"({"port":"x","name":5})", UnknownMembers::Ignore, "invalid type: string \"x\", expected u16", 1, 11},
      {R"({"name":"n","extra":1,"port":1})", UnknownMembers::Refuse,
       "unknown field `extra`, expected one of `name`, `port`, `note`", 1, 19},
      {"{\n  \"name\": \"n\",\n    \"x\": {\"deep\": 1}}", UnknownMembers::Refuse,
       "unknown field `x`, expected one of `name`, `port`, `note`", 3, 7},
      {"{\"name\":\"n\",\"port\":1,\"note\":3}", UnknownMembers::Ignore, "invalid type: integer `3`, expected a string",
       1, 29},
      {"[\"n\", 1]", UnknownMembers::Ignore, "invalid type: sequence, expected struct Thing", 1, 0},
      {"\"thing\"", UnknownMembers::Ignore, "invalid type: string \"thing\", expected struct Thing", 1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto thing = on_text(c.text, [&](JsonSource& s) { return read_thing(s, c.unknown); });
    ASSERT_FALSE(thing.has_value());
    expect_error(thing.error(), c.message, c.line, c.column);
  }
}

// The unknown-field message depends on the field count: none gives "there are no fields", two are
// joined by "or", and three or more are listed after "one of".
TEST(JsonRead, UnknownFieldOfObjectWithoutFields) {
  const auto done = on_text(R"({"x":1})", [&](JsonSource& s) {
    return read_object(s, "struct Empty", std::span<const JsonField>{}, UnknownMembers::Refuse);
  });
  ASSERT_FALSE(done.has_value());
  expect_error(done.error(), "unknown field `x`, there are no fields", 1, 4);

  const std::array<JsonField, 2> two = {JsonField{"a", false,
                                                  [](JsonSource& f) -> std::expected<void, JsonError> {
                                                    return f.skip();
                                                    return {};
                                                  }},
                                        JsonField{"b", false, [](JsonSource& f) -> std::expected<void, JsonError> {
                                                    return f.skip();
                                                    return {};
                                                  }}};
  const auto refused = on_text(
      R"({"a":1,"c":1})", [&](JsonSource& s) { return read_object(s, "struct Two", two, UnknownMembers::Refuse); });
  ASSERT_FALSE(refused.has_value());
  expect_error(refused.error(), "unknown field `c`, expected `a` or `b`", 1, 10);
}

// An ignored member is stepped over, but checked as the whole-tree reader
// checks it: the same first problem at the same place.
TEST(JsonRead, SkippedMembersAreCheckedAsTheTreeReaderChecksThem) {
  std::string many_names;  // past the count that is compared one by one
  for (int i = 0; i < 40; ++i) many_names += "\"n" + std::to_string(i) + "\":0,";
  // Each value becomes the ignored member x of an otherwise valid Thing, after a line feed, and
  // its error must match parse_json's on the whole text. The list covers valid values, repeated
  // names found among 40 earlier ones and through escapes, and errors of structure, numbers,
  // strings, surrogates and control bytes. It also covers nesting that sits one level inside the
  // Thing object, so 126 brackets stay within the limit and 127 go past it.
  const std::string values[] = {
      "[[],{},[1,-2.5e3,true,false,null,\"\\u00e9\\ud83d\\ude00\"]]",
      "{" + many_names + "\"n\\u0031\" :1}",
      "{" + many_names + "\"n39\" :{\"x\":1,\"x\":1}}",
      "{\"a\":{\"b\":1},\"b\":{\"a\":1},\"\\u0061\"\n :2}",
      "{\"a\":1,\"a\" x}",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:1}",
      "[1 2]",
      "[01]",
      "[-]",
      "1e999",
      "tru",
      "\"\xff\\q\"",
      "\"a\\u00e9\xc3\"",
      "\"\\ud800\"",
      "\"\\ud800\\u0041\"",
      "\"\t\"",
      std::string(126, '[') + std::string(126, ']'),
      std::string(127, '[') + std::string(127, ']'),
      "{\"a\":[" + std::string(130, '{'),
      "[[]",
  };
  for (const std::string& value : values) {
    const std::string text = "{\"name\":\"n\",\"port\":1,\n\"x\": " + value + "}";
    SCOPED_TRACE(text);
    const auto tree = parse_json(text);
    const auto thing = on_text(text, [&](JsonSource& s) { return read_thing(s); });
    ASSERT_EQ(thing.has_value(), tree.has_value());
    if (!tree) {
      EXPECT_EQ(thing.error(), tree.error());
    }
  }
  // Repeated names may be let through.
  const std::string repeating = R"({"a":[{"b":1,"b":2}],"a" :3})";
  // skip takes the duplicate policy. Keep lets the repeated "b" and "a" through, while Refuse
  // gives parse_json's error.
  const auto skip = [&](DuplicateMembers duplicates) {
    return on_text(repeating, [&](JsonSource& s) { return s.skip(duplicates); });
  };
  EXPECT_TRUE(skip(DuplicateMembers::Keep).has_value());
  EXPECT_EQ(skip(DuplicateMembers::Refuse).error(), parse_json(repeating).error());
  // The reference's tree, given a repeated name in code, checks it the same
  // way when a member holding it is skipped.
  JsonValue kept = parsed(R"({"name":"n","port":1,"x":{"y":0,"z":[],"w":1}})");
  // Renaming the last member of x to "y" makes a repeat that no text could bring past parse_json.
  // The error sits at that member's recorded key_end, the closing quote of "w" at column 42.
  kept.as_object()->back().value.as_object()->back().key = "y";
  expect_error(read_tree_with(kept, [](JsonSource& s) { return read_thing(s); }).error(), "duplicate field `y`", 1, 42);
}

// Skipping keeps nothing of what it steps over: no tree, and of an object
// no more than its names.
TEST(JsonRead, SkippingAllocatesNothingInProportionToTheValue) {
  // Each element is repeated 100 000 times inside the ignored x, so keeping anything per value
  // would far exceed the 64 KiB allowed.
  const std::string repeated[] = {"[],", "{},", "{\"a\":[0]},", "\"some text\","};
  for (const std::string& element : repeated) {
    std::string text = R"({"name":"n","port":1,"x":[)";
    for (int i = 0; i < 100'000; ++i) text += element;
    // Turns the last trailing comma into the array's closing bracket.
    text.back() = ']';
    text += '}';
    SCOPED_TRACE(element);
    const std::size_t before = allocated_bytes;
    ASSERT_TRUE(on_text(text, [&](JsonSource& s) { return read_thing(s); }).has_value());
    EXPECT_LT(allocated_bytes - before, 64U * 1024);
  }
}

TEST(JsonRead, ArraysNullablesAndParsedStrings) {
  const auto numbers = on_text("[1, 2, 3]", [&](JsonSource& s) { return read_array(s, read_u64); });
  ASSERT_TRUE(numbers.has_value());
  EXPECT_EQ(*numbers, (std::vector<std::uint64_t>{1, 2, 3}));
  expect_error(on_text("[1,\n -2]", [&](JsonSource& s) { return read_array(s, read_u64); }).error(),
               "invalid value: integer `-2`, expected u64", 2, 3);
  expect_error(on_text("{}", [&](JsonSource& s) { return read_array(s, read_u64); }).error(),
               "invalid type: map, expected a sequence", 1, 0);

  EXPECT_EQ(on_text("null", [&](JsonSource& s) { return read_nullable(s, read_u8); }).value(), std::nullopt);
  EXPECT_EQ(on_text("7", [&](JsonSource& s) { return read_nullable(s, read_u8); }).value(),
            std::optional<std::uint8_t>(7));

  // read_parsed hands the decoded string to this function, and a CoreError becomes the JsonError
  // message. In the tree case it is placed at the string's closing quote, column 6 for "abc".
  const auto parse_even = [](const std::string& s) -> std::expected<int, CoreError> {
    if (s.size() % 2 == 0) return static_cast<int>(s.size());
    return std::unexpected(CoreError::validation("odd length"));
  };
  EXPECT_EQ(on_text(R"("ab")", [&](JsonSource& s) { return read_parsed(s, parse_even); }).value(), 2);
  expect_error(
      read_tree_with(parsed(R"(["abc"])").as_array()->at(0), [&](JsonSource& s) { return read_parsed(s, parse_even); })
          .error(),
      CoreError::validation("odd length").message(), 1, 6);
  // A value that is not a string is refused before the function is called, with the ordinary type
  // error.
  expect_error(on_text("1", [&](JsonSource& s) { return read_parsed(s, parse_even); }).error(),
               "invalid type: integer `1`, expected a string", 1, 1);
}

// A reader that reads a value twice meets it the second time where it stands
// in the whole text, and this source goes on after the value as if the second
// reading had not been.
TEST(JsonRead, ASecondReadingOfAValueKeepsItsPositions) {
  const struct {
    std::string text;
    std::string message;
    std::size_t line;
    std::size_t column;
  } cases[] = {
      {"[1,\n  \"x\"]", "invalid type: string \"x\", expected u64", 2, 5},
      {"[1,\n {\"a\":1}]", "invalid type: map, expected u64", 2, 1},
      {"[1,\n -7]", "invalid value: integer `-7`, expected u64", 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The steps are: enter the array, read 1, move to the second element and peek it, then take a
    // second source for it with reread_next. Next the value is skipped in this source, after which
    // the array must have ended.
    TextSource source(c.text);
    ASSERT_TRUE(enter_array(source, "a sequence").has_value());
    ASSERT_TRUE(source.next_element().value_or(false));
    ASSERT_TRUE(read_u64(source).has_value());
    ASSERT_TRUE(source.next_element().value_or(false));
    ASSERT_TRUE(source.peek().has_value());
    const auto again = source.reread_next();
    ASSERT_TRUE(source.skip().has_value());
    ASSERT_FALSE(source.next_element().value_or(true));
    // The second source is read only now, after the first has moved past the value, and it still
    // reports positions in the whole text.
    const auto reread = read_u64(*again);
    ASSERT_FALSE(reread.has_value());
    expect_error(reread.error(), c.message, c.line, c.column);
  }
}

TEST(JsonRead, ErrorDebugForm) {
  // debug prints the message in quotes, with its own quotes escaped, then the line and column.
  EXPECT_EQ((JsonError{"expected value", 1, 1}).debug(), R"(Error("expected value", line: 1, column: 1))");
  const auto error = on_text(R"(
  "x")",
                             [&](JsonSource& s) { return read_u64(s); });
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().debug(), R"(Error("invalid type: string \"x\", expected u64", line: 2, column: 5))");
  EXPECT_EQ(parse_json("").error().debug(), R"(Error("EOF while parsing a value", line: 1, column: 0))");
}

}  // namespace
}  // namespace brackfern
