/*
 * Tests the node state store: the identity's audit signing key seed, the exact JSON text a state
 * is saved as, how loading reads, tolerates or refuses documents, and how saving replaces the
 * file. Most tests build a NodeState (usually the fixture node), record events into its audit log
 * with record_event, then write it with save_state or state_file_text and read it back with
 * load_state inside a temporary directory. Load errors are compared through their debug text, so
 * the expected strings pin the reader's exact wording and its line and column positions. Saving is
 * checked for owner-only mode, atomic replacement and leaving no temporary file behind.
 */
#include <quillmere/engine/node_state.hpp>

#include <brackfern/contracts/hex.hpp>
#include <brackfern/contracts/timestamp.hpp>

#include <gtest/gtest.h>

#include "node_fixtures.hpp"
#include "temp_files.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {
namespace {

using test_support::fixed_new_node;
using test_support::kNodeId;
using test_support::kSeed;
using test_support::mode_of;
using test_support::names_in;
using test_support::sample_event;
using test_support::slurp;
using test_support::TempDir;

namespace fs = std::filesystem;
using brackfern::JsonError;

// Binary mode and truncation make the file hold exactly `text`, byte for byte, so tests can feed
// the loader documents that are malformed or not UTF-8.
void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The exact text save_state writes for a fresh unenrolled node: two-space indentation, nulls for
// the three nullable members, sequence 0, an empty log and no newline after the closing brace. The
// id and seed are spliced in unescaped, so they must not contain quotes or backslashes.
std::string new_node_text(const std::string& node_id, const std::string& seed) {
  return "{\n"
         "  \"identity\": {\n"
         "    \"node_id\": \"" +
         node_id +
         "\",\n"
         "    \"audit_signing_key_seed\": \"" +
         seed +
         "\"\n"
         "  },\n"
         "  \"enrollment\": {\n"
         "    \"status\": \"unenrolled\"\n"
         "  },\n"
         "  \"committed\": null,\n"
         "  \"previous_committed\": null,\n"
         "  \"audit_head\": null,\n"
         "  \"audit_sequence\": 0,\n"
         "  \"audit_log\": []\n"
         "}";
}

// A LoadStateError is either a plain string for file-level failures such as reading, or a
// JsonError from the reader; the "text: " prefix keeps the two kinds apart in the expected
// strings.
std::string debug_of(const LoadStateError& error) {
  if (const auto* text = std::get_if<std::string>(&error)) return "text: " + *text;
  return std::get<JsonError>(error).debug();
}

// Every call writes the same file name, so each call in a test overwrites the previous document.
std::expected<NodeState, LoadStateError> load_text(const TempDir& dir, const std::string& text) {
  const std::string path = dir.file("node-state.json");
  spit(path, text);
  return load_state(path);
}

// ---- identity ----

TEST(NodeIdentity, GenerateDrawsAFreshLowerCaseSeedThatMakesAKey) {
  const NodeIdentity a = NodeIdentity::generate(*brackfern::NodeId::from_str(kNodeId));
  const NodeIdentity b = NodeIdentity::generate(*brackfern::NodeId::from_str(kNodeId));
  // The node id given to generate is kept as passed.
  EXPECT_EQ(a.node_id.to_string(), kNodeId);
  // The seed is 64 hex digits, all of them lower case.
  EXPECT_EQ(a.audit_signing_key_seed.size(), 64u);
  EXPECT_EQ(a.audit_signing_key_seed.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two generations for the same node id must draw different seeds, so the seed does not come from
  // the id.
  EXPECT_NE(a.audit_signing_key_seed, b.audit_signing_key_seed);
  auto key = a.signing_key();
  ASSERT_TRUE(key.has_value());
  // The key built from the seed gives back the same seed, so the stored hex text alone reproduces
  // the key.
  EXPECT_EQ(brackfern::to_hex(key->seed()), a.audit_signing_key_seed);
}

TEST(NodeIdentity, SeedIsReadInEitherCase) {
  std::string upper = kSeed;
  // Upper-cases every hex letter of the fixture seed; digits stay as they are.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto lower_key = NodeIdentity{*brackfern::NodeId::from_str(kNodeId), kSeed}.signing_key();
  auto upper_key = NodeIdentity{*brackfern::NodeId::from_str(kNodeId), upper}.signing_key();
  ASSERT_TRUE(lower_key.has_value());
  ASSERT_TRUE(upper_key.has_value());
  // Equal verifying keys show that both spellings decode to the same seed bytes.
  EXPECT_EQ(lower_key->verifying_key(), upper_key->verifying_key());
}

struct BadSeedCase {
  const char* name;
  std::string seed;
  // Lets gtest print a failing parameter by its short name instead of its raw seed bytes.
  friend void PrintTo(const BadSeedCase& c, std::ostream* os) { *os << c.name; }
};

class BadSeed : public ::testing::TestWithParam<BadSeedCase> {};

TEST_P(BadSeed, LoadsButRecordingAndVerifyingFailWithInvalidKeyMaterial) {
  const std::string expected = "InvalidKeyMaterial(\"node audit signing key seed is not 64 hex characters\")";
  TempDir dir;
  NodeState original = fixed_new_node();
  // An event is recorded while the seed is still good, so the saved state has a head, a sequence
  // of 1 and a one-entry log signed with a working key.
  ASSERT_TRUE(record_event(original, sample_event("node.enrollment.offer_received")).has_value());
  // The seed is broken only after signing, so save_state has to write a seed that cannot make a
  // key; the test shows that neither saving nor loading rejects it.
  original.identity.audit_signing_key_seed = GetParam().seed;
  const std::string path = dir.file("node-state.json");
  ASSERT_TRUE(save_state(original, path).has_value());

  auto loaded = load_state(path);
  ASSERT_TRUE(loaded.has_value()) << debug_of(loaded.error());
  // Loading keeps the bad seed exactly as written; it only fails once a key is built from it.
  EXPECT_EQ(loaded->identity.audit_signing_key_seed, GetParam().seed);

  auto key = loaded->identity.signing_key();
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().debug(), expected);

  // A copy taken before the failing record lets the comparison below show that a failed
  // record_event changes no member of the state.
  const NodeState before = *loaded;
  auto recorded = record_event(*loaded, sample_event("node.enrollment.approved"));
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error().debug(), expected);
  EXPECT_EQ(*loaded, before);  // head, sequence and log untouched

  // Verification fails on the seed before it judges the log, and it gives the same error as
  // signing.
  auto verified = verify_audit(*loaded);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().debug(), expected);
}

// Seeds one character short, one character too long, with a non-hex first character, and empty;
// all four give the same InvalidKeyMaterial message.
INSTANTIATE_TEST_SUITE_P(Seeds, BadSeed,
                         ::testing::Values(BadSeedCase{"Short63", std::string(kSeed).substr(0, 63)},
                                           BadSeedCase{"Long65", std::string(kSeed) + "0"},
                                           BadSeedCase{"NonHex", "g" + std::string(kSeed).substr(1)},
                                           BadSeedCase{"Empty", ""}),
                         [](const ::testing::TestParamInfo<BadSeedCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// ---- file form and loading ----

TEST(SaveState, NewNodeIsWrittenByteExactWithNullsAndAnEmptyLog) {
  TempDir dir;
  const std::string path = dir.file("node-state.json");
  // A successful save returns an empty expected; the bytes are then compared with the hand-written
  // form.
  ASSERT_TRUE(save_state(fixed_new_node(), path).has_value());
  const std::string text = slurp(path);
  EXPECT_EQ(text, new_node_text(kNodeId, kSeed));
  // Guards text.back() below; the file ends at the closing brace with no trailing newline.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}');
}

TEST(LoadState, RoundTripsASavedState) {
  TempDir dir;
  NodeState state = fixed_new_node();
  // Two events give a non-null head and a sequence of 2, so the round trip covers a non-empty log
  // and not just the fresh form.
  ASSERT_TRUE(record_event(state, sample_event("node.enrollment.offer_received")).has_value());
  ASSERT_TRUE(record_event(state, sample_event("node.enrollment.approved")).has_value());
  const std::string path = dir.file("node-state.json");
  ASSERT_TRUE(save_state(state, path).has_value());
  auto loaded = load_state(path);
  ASSERT_TRUE(loaded.has_value()) << debug_of(loaded.error());
  EXPECT_EQ(*loaded, state);
  // Rendering the loaded state again must reproduce the file's bytes exactly, not just an equal
  // value.
  EXPECT_EQ(state_file_text(*loaded), slurp(path));
}

// The file text is written one log entry at a time; it must be exactly the
// indented form of the whole document, for an empty, a one-entry and a
// longer log, enrolled or not.
TEST(StateFileText, IsTheIndentedFormOfTheWholeDocumentForLogsOfAnyLength) {
  struct Case {
    std::size_t events;
    bool revoked;
  };
  // Zero, one and three entries, and a revoked enrollment both with and without entries;
  // SCOPED_TRACE names the failing case.
  for (const Case c : {Case{0, false}, Case{1, false}, Case{3, true}, Case{0, true}}) {
    SCOPED_TRACE(std::to_string(c.events) + (c.revoked ? " revoked" : ""));
    NodeState state = fixed_new_node();
    if (c.revoked) {
      state.enrollment = EnrollmentState::Revoked{brackfern::ControlPlaneId::from_static("acme-cp"),
                                                  brackfern::Timestamp::from_unix(1'772'352'900)};
    }
    for (std::size_t i = 0; i < c.events; ++i) {
      ASSERT_TRUE(record_event(state, sample_event("node.enrollment.offer_received")).has_value());
    }
    // The piecewise writer is checked against rendering the whole to_json tree at once with
    // write_pretty_json.
    EXPECT_EQ(state_file_text(state), brackfern::write_pretty_json(state.to_json()));
  }
  // Also pins the writer's output for a fresh node to the hand-written text.
  EXPECT_EQ(state_file_text(fixed_new_node()), new_node_text(kNodeId, kSeed));
}

TEST(LoadState, MissingNullableMembersReadAsAbsentAndAreWrittenBackAsNull) {
  TempDir dir;
  // A compact one-line document that leaves out committed, previous_committed and audit_head
  // altogether.
  const std::string text =
      "{\"identity\": {\"node_id\": \"" + std::string(kNodeId) + "\", \"audit_signing_key_seed\": \"" + kSeed +
      "\"}, \"enrollment\": {\"status\": \"unenrolled\"}, \"audit_sequence\": 0, \"audit_log\": []}";
  auto loaded = load_text(dir, text);
  ASSERT_TRUE(loaded.has_value()) << debug_of(loaded.error());
  EXPECT_FALSE(loaded->committed.has_value());
  EXPECT_FALSE(loaded->previous_committed.has_value());
  EXPECT_FALSE(loaded->audit_head.has_value());
  const std::string path = dir.file("node-state.json");
  ASSERT_TRUE(save_state(*loaded, path).has_value());
  // Saving writes the absent members back as explicit nulls in the standard layout, so the output
  // matches the fresh-node text exactly.
  EXPECT_EQ(slurp(path), new_node_text(kNodeId, kSeed));
}

TEST(LoadState, UnknownMembersAreDroppedOnTheNextSave) {
  TempDir dir;
  std::string text = new_node_text(kNodeId, kSeed);
  // Inserts before the final closing brace, after the newline that follows the empty log; the
  // result is still valid JSON with one extra top-level member.
  text.insert(text.rfind('}'), ",\n  \"extra\": {\"anything\": [1, 2]}\n");
  auto loaded = load_text(dir, text);
  ASSERT_TRUE(loaded.has_value()) << debug_of(loaded.error());
  const std::string path = dir.file("node-state.json");
  ASSERT_TRUE(save_state(*loaded, path).has_value());
  // The loaded state keeps no trace of the unknown member, so the rewrite equals the plain
  // fresh-node text.
  EXPECT_EQ(slurp(path), new_node_text(kNodeId, kSeed));
}

struct BadDocumentCase {
  const char* name;
  std::string text;
  std::string error;  // the reader's error, debug form
  friend void PrintTo(const BadDocumentCase& c, std::ostream* os) { *os << c.name; }
};

class BadDocument : public ::testing::TestWithParam<BadDocumentCase> {};

TEST_P(BadDocument, IsRefusedWithTheReadersErrorAndPosition) {
  TempDir dir;
  // Each document goes through a real file, so a failure surfaces exactly as load_state reports
  // it, with the reader's line and column.
  auto loaded = load_text(dir, GetParam().text);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(debug_of(loaded.error()), GetParam().error);
}

// The identity object on one line; its length feeds the column numbers expected for errors in the
// one-line documents below.
const std::string kIdentity =
    "{\"node_id\": \"" + std::string(kNodeId) + "\", \"audit_signing_key_seed\": \"" + kSeed + "\"}";

// Columns count the characters read up to and including the offending token. In DuplicateMember,
// 13 is the length of the opening brace and identity key with its colon and space, 63 is the run
// from the comma after the identity through the first audit_sequence member and the following
// comma and space, and 16 is the repeated key with its quotes, so the column ends on that key's
// closing quote. NegativeSequence's 62 and BadAuditHead's 57 likewise end on the bad value.
INSTANTIATE_TEST_SUITE_P(
    Documents, BadDocument,
    ::testing::Values(
        BadDocumentCase{"Empty", "", "Error(\"EOF while parsing a value\", line: 1, column: 0)"},
        BadDocumentCase{"MissingIdentity",
                        "{\n  \"enrollment\": {\"status\": \"unenrolled\"},\n  \"audit_sequence\": 0,\n"
                        "  \"audit_log\": []\n}",
                        "Error(\"missing field `identity`\", line: 5, column: 1)"},
        BadDocumentCase{"DuplicateMember",
                        "{\"identity\": " + kIdentity +
                            ", \"enrollment\": {\"status\": \"unenrolled\"}, \"audit_sequence\": 0, "
                            "\"audit_sequence\": 1, \"audit_log\": []}",
                        "Error(\"duplicate field `audit_sequence`\", line: 1, column: " +
                            std::to_string(13 + kIdentity.size() + 63 + 16) + ")"},
        BadDocumentCase{"RepeatedStatus",
                        [] {
                          std::string text = new_node_text(kNodeId, kSeed);
                          const std::string status = "\"status\": \"unenrolled\"";
                          // Replacing zero characters inserts a second status member ahead of the
                          // first, which moves the original onto the document's eighth line;
                          // column 12 is four spaces of indent plus the eight-character quoted
                          // key.
                          return text.replace(text.find(status), 0, status + ",\n    ");
                        }(),
                        "Error(\"duplicate field `status`\", line: 8, column: 12)"},
        BadDocumentCase{"NotAnObject", "[]",
                        "Error(\"invalid type: sequence, expected struct NodeState\", line: 1, column: 0)"},
        BadDocumentCase{"TrailingCharacters", new_node_text(kNodeId, kSeed) + "x",
                        "Error(\"trailing characters\", line: 14, column: 2)"},
        BadDocumentCase{
            "NegativeSequence",
            "{\"identity\": " + kIdentity +
                ", \"enrollment\": {\"status\": \"unenrolled\"}, \"audit_sequence\": -1, \"audit_log\": []}",
            "Error(\"invalid value: integer `-1`, expected u64\", line: 1, column: " +
                std::to_string(13 + kIdentity.size() + 62) + ")"},
        BadDocumentCase{"BadAuditHead",
                        "{\"identity\": " + kIdentity +
                            ", \"enrollment\": {\"status\": \"unenrolled\"}, \"audit_head\": 5, \"audit_sequence\": 0, "
                            "\"audit_log\": []}",
                        "Error(\"invalid type: integer `5`, expected a string\", line: 1, column: " +
                            std::to_string(13 + kIdentity.size() + 57) + ")"}),
    [](const ::testing::TestParamInfo<BadDocumentCase>& param_info) { return std::string(param_info.param.name); });

TEST(LoadState, MissingFileIsAReadingErrorWithThePathAsGiven) {
  TempDir dir;
  auto loaded = load_state(dir.file("absent.json"));
  ASSERT_FALSE(loaded.has_value());
  // The error quotes the path exactly as it was passed, followed by the OS message and its errno.
  EXPECT_EQ(debug_of(loaded.error()),
            "text: reading node state at " + dir.file("absent.json") + ": No such file or directory (os error 2)");
}

// Bytes that are not UTF-8 are a reading error wherever they stand and
// whatever else is wrong, also in text the document would otherwise accept:
// free text of a log entry in the writer's form or in another form, the
// value of an unknown member, the white space around the document.
TEST(LoadState, TextThatIsNotUtf8IsAReadingErrorWhereverItStands) {
  TempDir dir;
  NodeState state = fixed_new_node();
  ASSERT_TRUE(record_event(state, sample_event("node.enrollment.offer_received")).has_value());
  ASSERT_TRUE(record_event(state, sample_event("node.enrollment.approved")).has_value());
  // The writer's own text with two entries; `first` points into the first entry's action and
  // `second` to where "approved" starts in the second entry's action.
  const std::string good = state_file_text(state);
  const std::size_t first = good.find("offer_received");
  const std::size_t second = good.find("approved\"");
  ASSERT_NE(second, std::string::npos);
  // The second entry in another form than the writer's: one member a line further.
  std::string reformed = good;
  // A newline before the second entry's action member changes only white space, so this copy is
  // valid but no longer in the writer's layout.
  reformed.insert(reformed.find("\"action\": \"node.enrollment.approved"), "\n");
  // Guards the premise: the reformed copy loads when all its bytes are valid.
  ASSERT_TRUE(load_text(dir, reformed).has_value());
  // The writer's text with an unknown string member appended before the final brace.
  const std::string extra_member = good.substr(0, good.rfind('}')) + ",\n  \"extra\": \"x\"\n}";
  const std::string not_a_file = "reading node state at " + dir.file("node-state.json") + ": ";
  // Six byte sequences that are not valid UTF-8, each tried in the eight places below.
  for (const std::string bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    const auto with = [&bad](std::string text, std::size_t at) { return text.insert(at, bad); };
    // The places are a string in an otherwise wrong minimal document, inside each entry's action
    // in the writer's form, inside the reformed entry, inside the unknown member's value, in white
    // space after and before the document, and inside the audit_sequence member name.
    for (const std::string& text :
         {"{\"identity\": \"" + bad + "\"}", with(good, first), with(good, second),
          with(reformed, reformed.find("approved")), with(extra_member, extra_member.rfind('"')), good + "\n" + bad,
          with(good, 0), with(good, good.find("audit_sequence"))}) {
      SCOPED_TRACE(testing::PrintToString(text));
      auto loaded = load_text(dir, text);
      ASSERT_FALSE(loaded.has_value());
      // Every case must fail with the UTF-8 reading error rather than a JSON error, wherever the
      // bytes sit.
      EXPECT_EQ(debug_of(loaded.error()), "text: " + not_a_file + "stream did not contain valid UTF-8");
    }
  }
  // The same places with a character that is valid: accepted where text may stand.
  EXPECT_TRUE(load_text(dir, good.substr(0, first) + "\xc3\xa9" + good.substr(first)).has_value());
  // A valid four-byte character inside the unknown member's value loads as well.
  EXPECT_TRUE(load_text(dir, extra_member.substr(0, extra_member.rfind('"')) + "\xf0\x9f\x98\x80\"\n}").has_value());
}

// ---- saving: atomic replace, modes ----

TEST(SaveState, TheFileIsOwnerOnlyWhateverModeItHad) {
  TempDir dir;
  const std::string path = dir.file("node-state.json");
  ASSERT_TRUE(save_state(fixed_new_node(), path).has_value());
  // A newly created file is readable and writable by its owner only.
  EXPECT_EQ(mode_of(path), 0600u);

  // Widening the mode first shows that a save over an existing file does not keep the old mode.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(save_state(NodeState::create(NodeIdentity::generate(brackfern::NodeId::create())), path).has_value());
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(SaveState, AFailureBeforeTheReplaceLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const std::string path = dir.file("node-state.json");
  NodeState old_state = fixed_new_node();
  ASSERT_TRUE(save_state(old_state, path).has_value());
  const std::string old_text = slurp(path);

  NodeState new_state = old_state;
  // The new state differs from the old by one logged event, so the two files differ.
  ASSERT_TRUE(record_event(new_state, sample_event("node.enrollment.offer_received")).has_value());
  std::string seen_temporary;
  // The detail overload takes a step that runs on the temporary file's path after it is written
  // and before it replaces the target; returning ENOSPC there makes the save fail at that point.
  auto saved = detail::save_state(new_state, path, [&](const std::string& temporary) -> std::expected<void, OsError> {
    seen_temporary = temporary;
    // The temporary is complete at this point: it already loads as the new state.
    auto partial = load_state(temporary);
    EXPECT_TRUE(partial.has_value());
    return std::unexpected(OsError::from_errno(ENOSPC));
  });
  ASSERT_FALSE(saved.has_value());
  // The step's OsError is reported against the target path, not the temporary's.
  EXPECT_EQ(saved.error(), "writing node state to " + path + ": No space left on device (os error 28)");
  EXPECT_FALSE(seen_temporary.empty());
  // The old bytes survive and the temporary was removed, so the directory holds only the state
  // file.
  EXPECT_EQ(slurp(path), old_text);
  auto reloaded = load_state(path);
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(*reloaded, old_state);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"node-state.json"});
}

TEST(SaveState, AReadOnlyDirectoryFailsAndLeavesTheOldFile) {
  // Root ignores permission bits, so the failure this test depends on would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  TempDir dir;
  const std::string path = dir.file("node-state.json");
  ASSERT_TRUE(save_state(fixed_new_node(), path).has_value());
  const std::string old_text = slurp(path);
  // The owner can still read and list the directory but cannot create entries in it, so nothing
  // new can be written beside the state file.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
  auto saved = save_state(NodeState::create(NodeIdentity::generate(brackfern::NodeId::create())), path);
  // Write permission is restored before any assertion, because a failing ASSERT returns at once
  // and TempDir could then not remove the directory's contents.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  ASSERT_FALSE(saved.has_value());
  // The missing write permission comes back as EACCES, reported against the target path.
  EXPECT_EQ(saved.error(), "writing node state to " + path + ": Permission denied (os error 13)");
  EXPECT_EQ(slurp(path), old_text);
}

TEST(SaveState, ADirectoryAtThePathIsAWritingError) {
  TempDir dir;
  const std::string path = dir.file("state-dir");
  fs::create_directory(path);
  auto saved = save_state(fixed_new_node(), path);
  ASSERT_FALSE(saved.has_value());
  // A directory at the target path fails with EISDIR.
  EXPECT_EQ(saved.error(), "writing node state to " + path + ": Is a directory (os error 21)");
  // The directory is the only entry left, so no temporary file remains.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state-dir"});
}

// ---- the audit log ----

}  // namespace
}  // namespace quillmere
