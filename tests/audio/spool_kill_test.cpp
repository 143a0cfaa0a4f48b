// A recording process killed with SIGKILL in the middle of its appends is recovered at the next listing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "audio/spool.hpp"
#include "common/files.hpp"
#include "common/uuid.hpp"

namespace orvit {
namespace {

namespace fs = std::filesystem;

std::int16_t pattern(std::uint64_t sample_index) {
  return static_cast<std::int16_t>((sample_index * 2'654'435'761u) >> 13);
}

// The child: begins a session, reports its id through `fd`, then appends 50 ms chunks until it is killed.
[[noreturn]] void record_until_killed(const fs::path& root, int fd) {
  auto spool = CrashSafeAudioSpool::create(root);
  if (!spool) _exit(2);
  auto begun = spool->begin_session("Killed call", "Zoom Meeting", 16'000, 2);
  if (!begun) _exit(3);
  const std::string& id = begun->meta.session_id;
  if (::write(fd, id.data(), id.size()) != static_cast<ssize_t>(id.size())) _exit(4);
  std::vector<std::int16_t> samples(1'600);
  std::uint64_t next = 0;
  for (int i = 0; i < 100'000; ++i) {  // about 320 MB at most, should the parent never kill it
    for (auto& s : samples) s = pattern(next++);
    if (!begun->writer.append_pcm16(samples)) _exit(5);
  }
  _exit(0);
}

TEST(SpoolKilledWriter, SessionOfAKilledProcessIsRecoveredIntact) {
  const fs::path root = fs::temp_directory_path() / ("orvit-kill-" + uuid::v4_simple());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    record_until_killed(root, pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  std::string id(16, '\0');
  const ssize_t got = ::read(pipe_fds[0], id.data(), id.size());
  ::close(pipe_fds[0]);
  ASSERT_EQ(got, 16) << "the recording child did not start";

  // Let it write past a few header patches, then kill it mid-stream.
  const fs::path wav = root / "spool" / (id + ".wav");
  for (int i = 0; i < 20'000 && fs::file_size(wav) < 600'000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << WEXITSTATUS(status);

  auto spool = CrashSafeAudioSpool::create(root).value();
  const auto listed = spool.recover_and_list_pending();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].session_id, id);
  EXPECT_EQ(listed[0].status, SpoolStatus::kPendingUpload);

  const std::string bytes = *files::read_all(wav);
  ASSERT_GE(bytes.size(), 600'044u);
  const std::uint64_t data = bytes.size() - 44;
  EXPECT_EQ(data % 4, 0u) << "the recovered audio ends inside a frame";
  auto u32_at = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  EXPECT_EQ(u32_at(40), data);
  EXPECT_EQ(u32_at(4), data + 36);
  for (std::uint64_t s = 0; s < data / 2; ++s) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<unsigned char>(bytes[44 + 2 * s]) | (static_cast<unsigned char>(bytes[45 + 2 * s]) << 8)));
    ASSERT_EQ(v, pattern(s)) << "sample " << s;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvit
