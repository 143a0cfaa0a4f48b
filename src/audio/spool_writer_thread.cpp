#include "audio/spool_writer_thread.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "common/error_text.hpp"
#include "common/time.hpp"

namespace orvit {

namespace {

constexpr std::uint64_t kFramesPerSecond = 16'000;
constexpr std::size_t kSilencePieceFrames = kFramesPerSecond;  // silence is written one second at a time

std::uint64_t frames_to_ms(std::uint64_t frames) { return frames * 1'000 / kFramesPerSecond; }

std::uint64_t item_frames(const std::vector<std::int16_t>& audio, std::uint64_t silence_frames) {
  return audio.empty() ? silence_frames : audio.size() / 2;
}

}  // namespace

SpoolWriterThread::SpoolWriterThread(SpoolWriterTiming timing) : timing_(timing), thread_([this] { run(); }) {}

SpoolWriterThread::~SpoolWriterThread() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::optional<SpoolWriter> SpoolWriterThread::begin(SpoolWriter writer) {
  std::lock_guard lock(mutex_);
  if (writer_) return writer;
  record_ = writer.meta();
  writer_.emplace(std::move(writer));
  queue_.clear();
  queued_audio_samples_ = 0;
  failing_.reset();
  gap_frames_ = 0;
  closing_ = false;
  saved_.reset();
  return std::nullopt;
}

void SpoolWriterThread::push_audio(std::vector<std::int16_t> chunk) {
  if (chunk.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (!writer_ || closing_) return;
    if (queued_audio_samples_ + chunk.size() > timing_.backlog_samples) {
      // Past the backlog only the length is kept: it comes back as silence, so the timeline holds.
      const std::uint64_t frames = chunk.size() / 2;
      if (!queue_.empty() && queue_.back().audio.empty()) {
        queue_.back().silence_frames += frames;
      } else {
        queue_.push_back(Item{{}, frames});
      }
    } else {
      queued_audio_samples_ += chunk.size();
      queue_.push_back(Item{std::move(chunk), 0});
    }
  }
  wake_.notify_one();
}

void SpoolWriterThread::push_silence(std::uint64_t frames, bool counted) {
  if (frames == 0) return;
  {
    std::lock_guard lock(mutex_);
    if (!writer_ || closing_) return;
    queue_.push_back(Item{{}, frames, counted});
  }
  wake_.notify_one();
}

void SpoolWriterThread::note_silence_inside_audio(std::uint64_t frames) {
  std::lock_guard lock(mutex_);
  if (writer_ && !closing_) gap_frames_ += frames;
}

bool SpoolWriterThread::update_meta(std::string_view session_id, const std::function<void(SpoolSessionMeta&)>& change) {
  std::lock_guard meta_lock(meta_write_mutex_);
  SpoolSessionMeta copy;
  const SpoolWriter* writer = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!record_ || closing_ || record_->session_id != session_id) return false;
    change(*record_);
    record_->updated_at = timefmt::rfc3339_utc_now();
    copy = *record_;
    writer = &*writer_;  // stays while meta_write_mutex_ is held: only finish takes it, under that mutex
  }
  (void)writer->store_meta(copy);
  return true;
}

std::optional<FinishedSpoolSession> SpoolWriterThread::take_session() {
  std::unique_lock lock(mutex_);
  if (!writer_) return std::nullopt;
  finishing_ = true;
  wake_.notify_all();
  idle_.wait(lock, [this] { return !busy_ && queue_.empty(); });
  finishing_ = false;
  if (!writer_) return std::nullopt;  // a closed session that the thread saved meanwhile
  FinishedSpoolSession session{std::move(*writer_), frames_to_ms(gap_frames_)};
  writer_.reset();
  closing_ = false;
  session.writer.meta() = std::move(*record_);
  record_.reset();
  failing_.reset();
  gap_frames_ = 0;
  return session;
}

std::optional<ClosedSpoolSession> SpoolWriterThread::close(const std::function<void(SpoolSessionMeta&)>& last_change) {
  // A metadata write in flight lands before the close; none starts after it.
  std::lock_guard meta_lock(meta_write_mutex_);
  std::unique_lock lock(mutex_);
  if (!writer_ || closing_) return std::nullopt;
  if (last_change) last_change(*record_);
  closing_ = true;
  const std::uint64_t failed_before = failed_attempts_;
  wake_.notify_all();
  idle_.wait(lock, [&] { return saved_.has_value() || (!busy_ && failed_attempts_ > failed_before); });
  if (saved_) return ClosedSpoolSession{*std::exchange(saved_, std::nullopt)};
  return ClosedSpoolSession{UnsavedSpoolSession{record_->session_id, failing_.value_or("")}};
}

std::optional<ClosedSpoolSession> SpoolWriterThread::take_saved() {
  std::lock_guard lock(mutex_);
  if (saved_) return ClosedSpoolSession{*std::exchange(saved_, std::nullopt)};
  if (writer_ && closing_) return ClosedSpoolSession{UnsavedSpoolSession{record_->session_id, failing_.value_or("")}};
  return std::nullopt;
}

std::optional<std::string> SpoolWriterThread::unsaved_error() const {
  std::lock_guard lock(mutex_);
  if (!writer_ || !closing_) return std::nullopt;
  return failing_.value_or("");
}

SpoolWriteHealth SpoolWriterThread::health() const {
  std::lock_guard lock(mutex_);
  return SpoolWriteHealth{failing_, frames_to_ms(gap_frames_)};
}

void SpoolWriterThread::wait_until_written() const {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !busy_ && (queue_.empty() || failing_ || !writer_); });
}

std::optional<std::string> SpoolWriterThread::active_session_id() const {
  std::lock_guard lock(mutex_);
  if (!record_ || closing_) return std::nullopt;
  return record_->session_id;
}

Status SpoolWriterThread::write_item(Item& item, std::uint64_t& silence_written) {
  SpoolWriter& writer = *writer_;
  if (!item.audio.empty()) {
    const std::uint64_t before = writer.bytes_appended();
    Status appended = writer.append_pcm16(item.audio);
    // A failed header patch comes after the samples landed: the chunk is written, only the sync failed.
    if (writer.bytes_appended() != before) item.audio.clear();
    return appended;
  }
  while (item.silence_frames > 0) {
    const std::size_t frames =
        static_cast<std::size_t>(std::min<std::uint64_t>(item.silence_frames, kSilencePieceFrames));
    zeros_.assign(frames * 2, 0);
    const std::uint64_t before = writer.bytes_appended();
    Status appended = writer.append_pcm16(zeros_);
    if (writer.bytes_appended() != before) {
      item.silence_frames -= frames;
      silence_written += frames;
    }
    if (!appended) return appended;
  }
  return {};
}

void SpoolWriterThread::note_write_result(const Status& status) {
  if (status) {
    if (failing_) {
      spdlog::info("Recording resumed: the spool accepts writes again");
      failing_.reset();
    }
    return;
  }
  const std::string reason = sanitize_error_string(status.error().message());
  if (!failing_) spdlog::warn("Recording is not being saved: {}", reason);  // once per streak
  failing_ = reason;
}

bool SpoolWriterThread::save_closed_session(std::unique_lock<std::mutex>& lock) {
  SpoolSessionMeta record = *record_;
  record.audio_gap_ms = frames_to_ms(gap_frames_);
  busy_ = true;
  lock.unlock();
  Result<SpoolSessionMeta> saved = writer_->save_final(std::move(record));
  lock.lock();
  busy_ = false;
  if (!saved) {
    note_write_result(fail(std::move(saved.error())));
    ++failed_attempts_;
    return false;
  }
  note_write_result({});
  std::optional<SpoolWriter> done = std::exchange(writer_, std::nullopt);
  record_.reset();
  closing_ = false;
  gap_frames_ = 0;
  saved_ = std::move(*saved);
  lock.unlock();
  done.reset();  // closes the WAV; the session stops being live
  lock.lock();
  return true;
}

void SpoolWriterThread::run() {
  ::pthread_setname_np(::pthread_self(), "orvit-spool");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return ending_ || (writer_ && (!queue_.empty() || (closing_ && !finishing_))); });
    if (ending_) return;
    if (queue_.empty()) {
      // Closed, and all of its audio is in the file: the final record.
      if (!save_closed_session(lock)) {
        idle_.notify_all();
        wake_.wait_for(lock, timing_.retry_interval, [this] { return ending_ || finishing_; });
      }
      idle_.notify_all();
      continue;
    }
    // The item counts against the backlog until it is written: a chunk in a failing attempt is still backlog.
    Item item = std::move(queue_.front());
    queue_.pop_front();
    const std::size_t item_samples = item.audio.size();
    busy_ = true;
    lock.unlock();
    std::uint64_t silence_written = 0;
    const Status written = write_item(item, silence_written);
    lock.lock();
    busy_ = false;
    if (item.counted) gap_frames_ += silence_written;
    note_write_result(written);
    const bool left = !item.audio.empty() || item.silence_frames > 0;
    if (!left || finishing_) {
      queued_audio_samples_ -= item_samples;
      // A give-up (the quit, a discard) does not wait for a failing disk: what is left counts as gap (start-up
      // silence excepted).
      if (!item.audio.empty() || item.counted) gap_frames_ += item_frames(item.audio, item.silence_frames);
    } else {
      ++failed_attempts_;
      queue_.push_front(std::move(item));
      idle_.notify_all();
      wake_.wait_for(lock, timing_.retry_interval, [this] { return ending_ || finishing_; });
    }
    idle_.notify_all();
  }
}

}  // namespace orvit
