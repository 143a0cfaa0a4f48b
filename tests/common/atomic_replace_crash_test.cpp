// The atomic replacement behind the settings file and the dictation history, on a file system that forgets at a
// power cut whatever was not made durable: the target holds its old bytes or all the new ones, never nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.hpp"
#include "crash_fs/crash_sim_fs.hpp"

namespace orvit {
namespace {

namespace fs = std::filesystem;
using testing::CrashSimFileSystem;

class AtomicReplaceCrash : public ::testing::Test {
 protected:
  const fs::path dir_ = "/data";
  const fs::path target_ = dir_ / "config.json";
  const std::string old_bytes_ = "{\n  \"serverUrl\": \"https://old.example\"\n}";
  const std::string new_bytes_ = "{\n  \"serverUrl\": \"https://new.example\",\n  \"sessionToken\": \"tok\"\n}";

  // A disk on which the target holds its old bytes durably.
  std::shared_ptr<CrashSimFileSystem> disk() const {
    auto sim = std::make_shared<CrashSimFileSystem>();
    static_cast<void>(sim->create_dirs(dir_));
    sim->put_durable(target_, old_bytes_);
    return sim;
  }

  Status replace(CrashSimFileSystem& sim) const {
    return files::replace_atomically(sim, target_, new_bytes_, "config");
  }

  // What the target holds after a power cut.
  std::string after_power_cut(CrashSimFileSystem& sim) const {
    sim.crash();
    return sim.content(target_).value_or("(missing)");
  }

  // The number of steps of one replacement that nothing interrupts.
  std::uint64_t steps_of_a_clean_replacement() const {
    auto sim = disk();
    EXPECT_TRUE(replace(*sim));
    return sim->steps_taken();
  }
};

// A completed replacement survives the power cut that follows it. Without the file's fsync before the rename the
// renamed file would come back empty; without the directory's fsync the old bytes would.
TEST_F(AtomicReplaceCrash, SuccessIsDurable) {
  auto sim = disk();
  ASSERT_TRUE(replace(*sim));
  EXPECT_EQ(after_power_cut(*sim), new_bytes_);
}

// The power goes at each step in turn (that step and every later one never happen), or after the last one; or a
// step fails (EIO) and the power goes after it: the target holds the old bytes or the new ones, never nothing, and
// an interrupted replacement reports the failure.
TEST_F(AtomicReplaceCrash, PowerCutOrFailureAtAnyStepLeavesOldOrNewBytes) {
  const std::uint64_t steps = steps_of_a_clean_replacement();
  for (std::uint64_t step = 1; step <= steps + 1; ++step) {
    for (const bool power_cut : {true, false}) {
      SCOPED_TRACE(std::string(power_cut ? "power cut" : "failure") + " at step " + std::to_string(step));
      auto sim = disk();
      if (power_cut) {
        sim->fail_from_step(step);
      } else {
        sim->fail_step(step);
      }
      EXPECT_EQ(replace(*sim).has_value(), step > steps);
      const std::string live = sim->content(target_).value_or("(missing)");
      EXPECT_TRUE(live == old_bytes_ || live == new_bytes_) << live;
      const std::string after = after_power_cut(*sim);
      EXPECT_TRUE(after == old_bytes_ || after == new_bytes_) << after;
    }
  }
}

TEST_F(AtomicReplaceCrash, ShortWritesAreContinued) {
  auto sim = disk();
  sim->short_write_at_step(2, 3);  // step 1 creates the temporary, step 2 is its first write
  ASSERT_TRUE(replace(*sim));
  EXPECT_EQ(after_power_cut(*sim), new_bytes_);
}

TEST_F(AtomicReplaceCrash, ErrorsNameTheFailedStep) {
  const std::vector<std::string> expected = {"Failed creating /data/config.", "Failed writing /data/config.",
                                             "Failed syncing /data/config.", "Failed renaming /data/config.",
                                             "Failed syncing directory /data"};
  ASSERT_EQ(steps_of_a_clean_replacement(), expected.size());
  for (std::size_t step = 1; step <= expected.size(); ++step) {
    auto sim = disk();
    sim->fail_step(step);
    const auto st = replace(*sim);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind(), ErrorKind::kIo);
    EXPECT_TRUE(st.error().message().starts_with(expected[step - 1])) << st.error().full_chain();
  }
}

// A step that fails (EIO) takes its temporary with it: a full or read-only disk must not collect one per attempt.
TEST_F(AtomicReplaceCrash, AFailedStepLeavesNoTemporary) {
  const std::uint64_t steps = steps_of_a_clean_replacement();
  for (std::uint64_t step = 1; step <= steps; ++step) {
    SCOPED_TRACE("failure at step " + std::to_string(step));
    auto sim = disk();
    sim->fail_step(step);
    EXPECT_FALSE(replace(*sim));
    const auto names = sim->list_dir(dir_);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"config.json"});
  }
}

}  // namespace
}  // namespace orvit
