/*
 * Tests the precheck and postcheck reports: how evaluate lists failed checks, how debug_list
 * renders such a list, and how reading from JSON accepts input, rejects it and places errors. Each
 * table-driven case runs under SCOPED_TRACE, using either the report as pretty JSON or the case
 * name, so a failing expectation shows its input. Reading is tested in two ways. One goes through
 * parse_json and read_tree and compares only the error message. The other runs read_document on
 * raw text and compares the debug form, which includes the line and column.
 */
#include <quillmere/contracts/check_reports.hpp>

#include <brackfern/contracts/json_value.hpp>
#include <brackfern/contracts/testing/json_tree.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

// The names come out in one order, disk space, conflicting apply, artifacts, however many fail;
// the {false, true, false} case shows that a passing middle check leaves no gap.
TEST(PrecheckReportTest, ListsEveryFailedCheckInTheFixedOrder) {
  struct Case {
    PrecheckReport report;
    std::vector<std::string> failed;
  };
  const std::vector<Case> cases = {
      {{true, true, true}, {}},
      {{false, true, true}, {"disk_space_sufficient"}},
      {{true, false, true}, {"no_conflicting_apply_in_progress"}},
      {{true, true, false}, {"artifacts_resolvable"}},
      {{false, true, false}, {"disk_space_sufficient", "artifacts_resolvable"}},
      {{false, false, false}, {"disk_space_sufficient", "no_conflicting_apply_in_progress", "artifacts_resolvable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(brackfern::write_pretty_json(c.report.to_json()));
    EXPECT_EQ(c.report.evaluate(), c.failed);
  }
}

TEST(PostcheckReportTest, OnlyPassedPasses) {
  using enum PostcheckOutcome;
  struct Case {
    PostcheckReport report;
    std::vector<std::string> failed;
  };
  // Each entry carries its outcome after '=', so Unknown counts as a failure just like Failed;
  // services_healthy is always listed before no_crash_loop.
  const std::vector<Case> cases = {
      {{Passed, Passed}, {}},
      {{Unknown, Passed}, {"services_healthy=Unknown"}},
      {{Passed, Failed}, {"no_crash_loop=Failed"}},
      {{Failed, Unknown}, {"services_healthy=Failed", "no_crash_loop=Unknown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(brackfern::write_pretty_json(c.report.to_json()));
    EXPECT_EQ(c.report.evaluate(), c.failed);
  }
}

TEST(CheckReportsTest, FailureListIsWrittenInDebugListForm) {
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"services_healthy=Unknown"}), R"(["services_healthy=Unknown"])");
  EXPECT_EQ(debug_list({"disk_space_sufficient", "artifacts_resolvable"}),
            R"(["disk_space_sufficient", "artifacts_resolvable"])");
  // A quote inside an element is escaped with a backslash inside the quoted element.
  EXPECT_EQ(debug_list({"a\"b"}), R"(["a\"b"])");
}

struct ReadCase {
  const char* name;
  const char* text;
  std::string error;  // empty: reads
};

TEST(CheckReportsTest, ReadsReportsWithRequiredMembersAndIgnoresOthers) {
  const std::vector<ReadCase> precheck = {
      {"all members and an extra",
       R"({"disk_space_sufficient": true, "no_conflicting_apply_in_progress": false, "artifacts_resolvable": true, "host": "a"})",
       ""},
      {"missing member", R"({"disk_space_sufficient": true, "no_conflicting_apply_in_progress": true})",
       "missing field `artifacts_resolvable`"},
      {"not a boolean",
       R"({"disk_space_sufficient": "yes", "no_conflicting_apply_in_progress": true, "artifacts_resolvable": true})",
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const ReadCase& c : precheck) {
    SCOPED_TRACE(c.name);
    auto parsed = brackfern::parse_json(c.text);
    ASSERT_TRUE(parsed.has_value());
    auto read = brackfern::read_tree<PrecheckReport>(*parsed);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().debug();
      // Every successful precheck case is compared against this one value, so an accepted case
      // must hold true, false, true; the extra host member is ignored.
      EXPECT_EQ(*read, (PrecheckReport{true, false, true}));
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, c.error);
    }
  }

  // Member order in the text does not matter: no_crash_loop comes first, yet the result is
  // Unknown, Failed in declaration order. Outcome names are matched case-sensitively, so "Passed"
  // fails and the message lists the lower-case names.
  const std::vector<ReadCase> postcheck = {
      {"both members and an extra", R"({"no_crash_loop": "failed", "services_healthy": "unknown", "x": 1})", ""},
      {"missing member", R"({"services_healthy": "passed"})", "missing field `no_crash_loop`"},
      {"unknown outcome", R"({"services_healthy": "Passed", "no_crash_loop": "passed"})",
       "unknown variant `Passed`, expected one of `passed`, `failed`, `unknown`"},
  };
  for (const ReadCase& c : postcheck) {
    SCOPED_TRACE(c.name);
    auto parsed = brackfern::parse_json(c.text);
    ASSERT_TRUE(parsed.has_value());
    auto read = brackfern::read_tree<PostcheckReport>(*parsed);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().debug();
      // Every successful postcheck case must hold these two outcomes.
      EXPECT_EQ(*read, (PostcheckReport{PostcheckOutcome::Unknown, PostcheckOutcome::Failed}));
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

// Where the reader reports problems in a report: a repeated member before its
// colon, a wrong-typed container before its bracket, an enumeration value that
// is not a string at its first byte; and always the first problem in
// document order, whatever its kind.
TEST(CheckReportReading, ReportsEachProblemWhereTheReaderMeetsIt) {
  struct Case {
    const char* text;
    bool precheck;
    const char* error;
  };
  // Columns count from 1 on the first line. For example, column 57 in the first case is the second
  // space before the repeated key's colon at 58. Column 27 is the first byte of the integer 1, and
  // column 22 is where 17 or [17] begins.
  const std::vector<Case> cases = {
      {R"({"disk_space_sufficient": true, "disk_space_sufficient"  : true})", true,
       R"(Error("duplicate field `disk_space_sufficient`", line: 1, column: 57))"},
      {R"({"disk_space_sufficient": [1], "no_conflicting_apply_in_progress": true, "artifacts_resolvable": true})",
       true, R"(Error("invalid type: sequence, expected a boolean", line: 1, column: 26))"},
      {"[true, true, false]", true,
       R"(Error("invalid type: sequence, expected struct PrecheckReport", line: 1, column: 0))"},
      {R"({"services_healthy": 17, "no_crash_loop": "passed"})", false,
       R"(Error("expected value", line: 1, column: 22))"},
      {R"({"services_healthy": [17], "no_crash_loop": "passed"})", false,
       R"(Error("expected value", line: 1, column: 22))"},
      {R"({"services_healthy": {"passed": null}, "no_crash_loop": "passed"})", false,
       R"(Error("invalid type: map, expected variant identifier", line: 1, column: 21))"},
      // A wrong-typed member before a later syntax error, or a later repeated member.
      {R"({"disk_space_sufficient": 1, "no_conflicting_apply_in_progress": tru})", true,
       R"(Error("invalid type: integer `1`, expected a boolean", line: 1, column: 27))"},
      {R"({"disk_space_sufficient": 1, "disk_space_sufficient": true})", true,
       R"(Error("invalid type: integer `1`, expected a boolean", line: 1, column: 27))"},
      {R"({"services_healthy": "passed", "no_crash_loop": "passed"} x)", false,
       R"(Error("trailing characters", line: 1, column: 59))"},
      {R"({"services_healthy": "passed", "no_crash_loop": "passed", "x": [1 2]})", false,
       R"(Error("expected `,` or `]`", line: 1, column: 67))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // read_document parses and reads in one pass, so the wrong-typed value at column 27 is
    // reported before the later bad literal or repeated key. .error() is called without a check,
    // so every case here must fail to read.
    const auto error = c.precheck ? brackfern::read_document<PrecheckReport>(c.text).error()
                                  : brackfern::read_document<PostcheckReport>(c.text).error();
    // The debug form wraps the message with its line and column; the top-level array case reports
    // column 0.
    EXPECT_EQ(error.debug(), c.error);
  }
}

}  // namespace
}  // namespace quillmere
