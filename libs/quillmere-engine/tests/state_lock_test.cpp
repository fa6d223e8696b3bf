/*
 * Tests the per-state-file lock. lock_at takes the lock for a state path, waiting up to the given
 * timeout, and gives either a StateLock that holds it until destroyed or an error that is
 * LockTimedOut or an OsError. The lock lives in a file named by lock_path_for, the resolved state
 * path plus ".lock", so every spelling of one file maps to one lock. The tests cover waiting and
 * release, path resolution, when the lock file is kept or removed, exclusion across threads, and
 * paths that cannot be resolved.
 */
#include <quillmere/engine/file_io.hpp>
#include <quillmere/engine/state_lock.hpp>
#include <quillmere/engine/testing/state_paths.hpp>

#include <gtest/gtest.h>

#include "temp_files.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quillmere {
namespace {

using test_support::entries_in;
using test_support::lock_at;
using test_support::mode_of;
using test_support::names_in;
using test_support::TempDir;

namespace fs = std::filesystem;

TEST(StateLock, SecondHolderWaitsThenTimesOutAndSucceedsAfterRelease) {
  TempDir dir;
  const std::string state = dir.file("node-state.json");
  // A zero timeout tries once without waiting.
  auto first = lock_at(state, std::chrono::milliseconds(0));
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::exists(lock_path_for(state)));
  // The lock file is created owner-only, like the state file.
  EXPECT_EQ(mode_of(lock_path_for(state)), 0600u);

  const auto started = std::chrono::steady_clock::now();
  auto second = lock_at(state, std::chrono::milliseconds(200));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(second);
  EXPECT_TRUE(std::holds_alternative<LockTimedOut>(second.error()));
  // The second attempt waited the full 200 ms before giving up.
  EXPECT_GE(waited, std::chrono::milliseconds(200));

  { [[maybe_unused]] StateLock released = std::move(*first); }
  EXPECT_TRUE(lock_at(state, std::chrono::milliseconds(0)));
}

// Every spelling of one state file takes the same lock: through links to it
// or to its directory, with "." and "..", relative or absolute.
TEST(StateLock, EverySpellingOfOneStateFileSharesOneLock) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  { std::ofstream(dir.file("a.json")) << "{}"; }
  fs::create_symlink("a.json", dir.path() / "b.json");
  fs::create_symlink("b.json", dir.path() / "c.json");
  fs::create_symlink(".", dir.path() / "here");
  // A dangling link to new.json, which does not exist yet.
  fs::create_symlink("new.json", dir.path() / "dangling.json");
  // A relative spelling of a.json, taken from the current working directory.
  const std::string relative = fs::relative(dir.path() / "a.json", fs::current_path()).string();
  const std::string spellings[] = {dir.file("b.json"),        dir.file("c.json"),      dir.file("./a.json"),
                                   dir.file("sub/../a.json"), dir.file("here/a.json"), relative};
  {
    auto held = lock_at(dir.file("a.json"), std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    for (const std::string& spelling : spellings) {
      SCOPED_TRACE(spelling);
      EXPECT_EQ(lock_path_for(spelling), dir.file("a.json.lock"));
      auto second = lock_at(spelling, std::chrono::milliseconds(0));
      ASSERT_FALSE(second);
      EXPECT_TRUE(std::holds_alternative<LockTimedOut>(second.error()));
    }
    // The same file name in another directory is a different lock.
    EXPECT_TRUE(lock_at(dir.file("sub/a.json"), std::chrono::milliseconds(0))) << "another file";
  }
  {
    // The dangling link resolves to new.json's path even though that file is missing, so both
    // spellings share one lock.
    auto held = lock_at(dir.file("dangling.json"), std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    EXPECT_FALSE(lock_at(dir.file("new.json"), std::chrono::milliseconds(0)));
  }
}

// The lock file stays while a state file is there; a holder whose state
// never came about (a failed node init) takes its lock file away again.
TEST(StateLock, TheLockFileStaysOnlyBesideAStateFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "a-directory");
  { std::ofstream(dir.file("state.json")) << "{}"; }
  const struct {
    std::string state;
    bool kept;
  } cases[] = {{"state.json", true}, {"missing.json", false}, {"a-directory", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    { ASSERT_TRUE(lock_at(dir.file(c.state), std::chrono::milliseconds(0))); }
    // Only the existing regular state file keeps its lock file after release; a missing state and
    // a directory do not.
    EXPECT_EQ(fs::exists(dir.path() / (c.state + ".lock")), c.kept);
  }
}

// Holders that remove the lock file on release (there is no state file)
// still keep one another out, and the last one leaves nothing behind.
TEST(StateLock, HoldersThatRemoveTheLockFileStillExcludeOneAnother) {
  TempDir dir;
  const std::string state = dir.file("never-written.json");
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  // Four threads each take the lock 25 times on a state that is never written, so every release
  // removes the lock file.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 25; ++round) {
        auto lock = lock_at(state, std::chrono::seconds(10));
        // A timeout only skips that round; the test counts overlaps, not failures.
        if (!lock) continue;
        // `inside` counts current holders; a nonzero value before the increment means two threads
        // held the lock at once.
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  // With no state file, the last release leaves the directory empty.
  EXPECT_EQ(entries_in(dir.path()), 0u);
}

TEST(StateLock, AStatePathThatDoesNotResolveIsAnOsErrorAndCreatesNothing) {
  TempDir dir;
  // A link to itself can never resolve, so it fails with ELOOP.
  fs::create_symlink("loop", dir.path() / "loop");
  const struct {
    std::string path;
    std::string kind;
  } cases[] = {{dir.file("no-such-dir/node-state.json"), "NotFound"}, {dir.file("loop"), "FilesystemLoop"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto lock = lock_at(c.path, std::chrono::milliseconds(0));
    ASSERT_FALSE(lock);
    ASSERT_TRUE(std::holds_alternative<OsError>(lock.error()));
    EXPECT_EQ(std::get<OsError>(lock.error()).kind, c.kind);
  }
  // Neither failure created a lock file; the looping link is the only entry.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"loop"});
}

}  // namespace
}  // namespace quillmere
