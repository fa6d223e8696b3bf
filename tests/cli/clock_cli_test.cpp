// The instant the program takes from the clock, with the clock set anywhere
// in the range a recorded timestamp can hold (a preloaded library stands in
// for the system's realtime clock).

#include "node_flow.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zidazavavide::testing {
namespace {

class ClockCli : public NodeFlowTest {
 protected:
  // `args` run with the realtime clock at `seconds` after the epoch.
  CliRun run_at(std::int64_t seconds, const std::vector<std::string>& args) {
    return run(
        args, Stdin{},
        Launch{{}, {}, {"env", "LD_PRELOAD=" ZZV_FAKE_CLOCK, "ZZV_FAKE_CLOCK_SECONDS=" + std::to_string(seconds)}});
  }
};

TEST_F(ClockCli, AnEventBearsTheClocksInstantPastTheYear2262) {
#ifdef ZZV_UNDER_EMULATION
  // The host's `env` would start the emulated program, and a 32-bit target
  // names its 64-bit clock call otherwise.
  GTEST_SKIP() << "the clock is not replaced under emulation";
#endif
  init_node();
  // A sanitizer's runtime must come first among the libraries it starts with.
  if (const CliRun probe = run_at(0, {"--help"}); probe.status != 0) {
    GTEST_SKIP() << "the program does not start with a library preloaded here: " << probe.err;
  }
  struct Instant {
    std::int64_t seconds;
    const char* text;
  };
  // Nanoseconds since the epoch no longer fit 64 bits after 2262-04-11T23:47:16Z.
  const Instant instants[] = {{1'772'352'900, "2026-03-01T08:15:00Z"},
                              {9'223'372'036, "2262-04-11T23:47:16Z"},
                              {9'223'372'037, "2262-04-11T23:47:17Z"},
                              {9'246'182'400, "2263-01-01T00:00:00Z"},
                              {253'402'300'799, "9999-12-31T23:59:59Z"}};
  for (const Instant& instant : instants) {
    SCOPED_TRACE(instant.text);
    // Refused with nothing to revoke, and recorded at the clock's instant.
    EXPECT_EQ(run_at(instant.seconds, {"enroll", "revoke"}).status, 1);
    EXPECT_EQ(state().audit_log.back().event.occurred_at.to_rfc3339(), instant.text);
  }
}

}  // namespace
}  // namespace zidazavavide::testing
