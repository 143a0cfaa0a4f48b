#pragma once
// A runtime for the meeting flows: the fake audio backend with one 16 kHz microphone, the fake native layer, the
// fake cloud with a client of short time-outs, a spool whose reads of chosen WAVs can be made to fail, and waits
// that the test controls (every retry delay and the done banner's clear are recorded and, unless the test lets
// them pass, end their task at once).

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audio/spool.hpp"
#include "cloud/api_client.hpp"
#include "common/async_runtime.hpp"
#include "meetings/meeting_ops.hpp"
#include "meetings/meeting_timing.hpp"
#include "tests/support/fake_cloud/fake_cloud_server.hpp"
#include "tests/support/poll/eventually.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit::testing_support {

// The real file system, except that opening a WAV named in `unreadable` for reading fails as if the process had
// run out of file descriptors, while writes fail creating a file fails as if the disk were full, and while creates
// are held creating a file waits (a session start stalled on a slow disk) until they are let go.
class FlakySpoolFileSystem final : public spool_io::SpoolFileSystem {
 public:
  void make_unreadable(const std::string& file_name) {
    std::lock_guard lock(mutex_);
    unreadable_.insert(file_name);
  }
  void fail_writes(bool fail) {
    std::lock_guard lock(mutex_);
    fail_writes_ = fail;
  }
  void hold_creates(bool hold) {
    {
      std::lock_guard lock(mutex_);
      hold_creates_ = hold;
    }
    held_cv_.notify_all();
  }
  // How many creates wait in a hold right now.
  std::size_t held_creates() const {
    std::lock_guard lock(mutex_);
    return held_creates_;
  }
  Result<std::unique_ptr<spool_io::SpoolFile>> open(const spool_io::fs::path& path, spool_io::OpenMode mode) override {
    {
      std::unique_lock lock(mutex_);
      if (mode == spool_io::OpenMode::kCreateExclusive && hold_creates_) {
        ++held_creates_;
        held_cv_.wait(lock, [&] { return !hold_creates_; });
        --held_creates_;
      }
      if (mode == spool_io::OpenMode::kRead && unreadable_.contains(path.filename().string())) {
        return fail(errno_error("Failed opening " + path.string(), EMFILE));
      }
      if (mode == spool_io::OpenMode::kCreateExclusive && fail_writes_) {
        return fail(errno_error("Failed creating " + path.string(), ENOSPC));
      }
    }
    return inner_->open(path, mode);
  }
  Status rename(const spool_io::fs::path& from, const spool_io::fs::path& to) override {
    return inner_->rename(from, to);
  }
  Status remove(const spool_io::fs::path& path) override { return inner_->remove(path); }
  Status sync_dir(const spool_io::fs::path& dir) override { return inner_->sync_dir(dir); }
  Result<std::vector<std::string>> list_dir(const spool_io::fs::path& dir) override { return inner_->list_dir(dir); }
  Status create_dirs(const spool_io::fs::path& dir) override { return inner_->create_dirs(dir); }

 private:
  std::shared_ptr<spool_io::SpoolFileSystem> inner_ = spool_io::posix_file_system();
  mutable std::mutex mutex_;
  std::condition_variable held_cv_;
  std::set<std::string> unreadable_;
  bool fail_writes_ = false;
  bool hold_creates_ = false;
  std::size_t held_creates_ = 0;
};

// The waits of MeetingTiming as the test sees them.
class ScriptedWaits {
 public:
  // Every wait asked for so far, in order.
  std::vector<std::chrono::milliseconds> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Whether the waits asked for so far become `expected`, polled until a deadline: the tasks that ask run on their
  // own and may ask a moment after the step the test waited for. The failure shows what was asked.
  ::testing::AssertionResult become(const std::vector<std::chrono::milliseconds>& expected) const {
    if (testing_support::eventually([&] { return asked() == expected; })) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "waits asked:";
    for (const auto& wait : asked()) failure << ' ' << wait.count() << "ms";
    return failure;
  }
  // Whether waits pass (their task goes on) or end their task at once (the default).
  void let_pass(bool pass) {
    std::lock_guard lock(mutex_);
    pass_ = pass;
  }
  MeetingTiming::Sleep sleep() {
    return [this](std::chrono::milliseconds delay) -> boost::asio::awaitable<bool> {
      std::lock_guard lock(mutex_);
      asked_.push_back(delay);
      co_return pass_;
    };
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> asked_;
  bool pass_ = false;
};

class MeetingTest : public DesktopRuntimeTest {
 protected:
  static constexpr const char* kMic = "mic1";
  static constexpr std::size_t kSamplesPerSecond = 16'000;  // of the fake microphone
  static constexpr std::int16_t kSpeech = 3'000;            // a level the spool counts as speech

  void SetUp() override {
    DesktopRuntimeTest::SetUp();
    audio_->set_devices({audio::testing::i16_device(kMic, "Test Microphone")});
    audio_->set_default_device(kMic);
    cloud_ = fake_cloud::FakeCloudServer::start();
    auto settings = cloud::CloudClientSettings::defaults();
    settings.http.connect_timeout = settings.upload_http.connect_timeout = std::chrono::milliseconds{2000};
    settings.http.total_timeout = settings.upload_http.total_timeout = std::chrono::milliseconds{10'000};
    rt_->api = std::make_shared<cloud::OrvitDesktopApiClient>(settings);
    rt_->config->with([&](DesktopConfig& c) {
      c.server_url = cloud_->url();
      c.stereo_dual_bus_meetings = false;  // the microphone alone decides the recording's length
    });
    auto spool = CrashSafeAudioSpool::create(dir_, flaky_fs_);
    ASSERT_TRUE(spool);
    rt_->spool = std::move(*spool);
    auto timing = std::make_shared<MeetingTiming>();
    timing->sleep = waits_.sleep();
    timing->seal_limit = std::chrono::milliseconds{300};
    timing->streamer_end_limit = std::chrono::milliseconds{5000};
    timing->streamer_end_poll = std::chrono::milliseconds{5};
    timing_ = timing;
    pages_.emplace(rt_->events->subscribe());
  }
  void TearDown() override {
    flaky_fs_->hold_creates(false);
    // An upload still running holds the runtime; it ends with its request.
    EXPECT_TRUE(eventually([&] { return !uploading(); })) << "an upload never ended";
    pages_.reset();
    DesktopRuntimeTest::TearDown();
    cloud_.reset();
  }

  // The next live meeting start is refused: a recording started signed in then stays without a live meeting (the
  // start would otherwise replace the live transcript and send events of its own).
  void refuse_next_live_start() {
    cloud_->override_next("POST", "/api/meetings/live/start", fake_cloud::FakeReply::json(500, {{"error", "x"}}));
  }
  void sign_in() {
    rt_->config->with([](DesktopConfig& c) { c.session_token = fake_cloud::FakeCloudServer::kTestToken; });
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return async_->block_on(std::move(task));
  }

  // Starts a meeting and feeds `samples` microphone samples of `level` (in blocks of half a second). Returns the
  // session id.
  std::string record(std::size_t samples, std::int16_t level, std::string title = "Standup") {
    auto started = run(start_meeting_session(*rt_, {std::move(title), "Desktop Meeting", "", std::nullopt, false}));
    EXPECT_TRUE(started) << (started ? "" : started.error().full_chain());
    for (std::size_t fed = 0; fed < samples;) {
      const std::size_t n = std::min<std::size_t>(8'000, samples - fed);
      audio_->feed_i16(kMic, std::vector<std::int16_t>(n, level));
      fed += n;
    }
    return active_id();
  }
  std::string active_id() const {
    return rt_->state->with(
        [](const RuntimeMutableState& s) { return s.active_meeting ? s.active_meeting->session_id : std::string(); });
  }
  bool uploading() const {
    return rt_->state->with([](const RuntimeMutableState& s) { return s.uploading_session_id.has_value(); });
  }
  template <class F>
  auto with_state(F f) const {
    return rt_->state->with([&](const RuntimeMutableState& s) { return f(s); });
  }
  // The names of the events the pages received since the last call, with their data.
  std::vector<UiEvent> page_events() { return take_events(*pages_); }
  bool has_file(const std::string& name) const { return fs::exists(dir_ / "spool" / name); }

  std::unique_ptr<fake_cloud::FakeCloudServer> cloud_;
  std::shared_ptr<FlakySpoolFileSystem> flaky_fs_ = std::make_shared<FlakySpoolFileSystem>();
  ScriptedWaits waits_;
  MeetingTimingPtr timing_;
  std::optional<UiEventReceiver> pages_;
};

}  // namespace orvit::testing_support
