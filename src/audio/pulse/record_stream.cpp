#include "audio/pulse/record_stream.hpp"

#include <pulse/error.h>
#include <pulse/sample.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <thread>

namespace orvit::audio::pulse {

namespace {

pa_sample_spec sample_spec_of(const RecordStreamSpec& spec) {
  pa_sample_spec ss{};
  ss.format = spec.format == RecordFormat::kFloat32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
  ss.rate = spec.sample_rate_hz;
  ss.channels = spec.channels;
  return ss;
}

}  // namespace

void RecordStream::deliver(const void* data, std::size_t length, BlockKind kind) noexcept {
  // This runs inside libpulse's C code: a block whose delivery throws is lost, nothing unwinds.
  try {
    if (data == nullptr) {
      if (silence_.size() < length) {
        silence_.resize(length);
      }
      on_block_(std::span<const std::byte>(silence_.data(), length), kind);
    } else {
      on_block_(std::span<const std::byte>(static_cast<const std::byte*>(data), length), kind);
    }
  } catch (...) {
  }
}

void RecordStream::deliver_lost_audio_due() noexcept {
  if (lost_bytes_ == 0 || delivered_bytes_ < lost_at_) {
    return;
  }
  // In pieces of about half a second: a long drop never needs a buffer of its whole length.
  const pa_sample_spec ss = sample_spec_of(spec_);
  const std::size_t piece = std::max<std::size_t>(pa_frame_size(&ss), pa_usec_to_bytes(500 * PA_USEC_PER_MSEC, &ss));
  while (lost_bytes_ > 0) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(lost_bytes_, piece));
    deliver(nullptr, length, BlockKind::kLost);
    lost_bytes_ -= length;
  }
}

void RecordStream::on_read(pa_stream* stream, size_t, void* self_ptr) noexcept {
  auto* self = static_cast<RecordStream*>(self_ptr);
  const auto now = std::chrono::steady_clock::now();
  if (self->last_read_.at != std::chrono::steady_clock::time_point{} && now - self->last_read_.at >= kReadPauseCheck) {
    // Reading paused (the program was busy or stopped): ask how far the server captured meanwhile. The question
    // goes out before anything more is read, so the answer's capture position is where reading went on.
    if (self->position_query_ != nullptr) {
      // An earlier pause's question is still unanswered (the program stopped again before its answer came): one
      // question from that pause's start covers both.
      pa_operation_cancel(self->position_query_);
      pa_operation_unref(self->position_query_);
      self->position_query_ = nullptr;
    } else {
      self->pause_from_ = self->last_read_;
    }
    self->pause_until_ = now;
    self->position_query_ = pa_stream_update_timing_info(stream, &RecordStream::on_capture_position, self);
  }
  // Peek everything the server has buffered; a hole (data == nullptr with a length) is delivered as silence so
  // the timeline keeps its length; every peek with a length is followed by a drop.
  for (;;) {
    const void* data = nullptr;
    size_t length = 0;
    if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) {
      break;
    }
    self->deliver_lost_audio_due();
    std::size_t head = 0;
    if (self->lost_bytes_ > 0 && self->lost_at_ > self->delivered_bytes_ &&
        self->lost_at_ < self->delivered_bytes_ + static_cast<std::int64_t>(length)) {
      // The dropped audio belongs inside this fragment: what comes before it, the silence, then the rest.
      head = static_cast<std::size_t>(self->lost_at_ - self->delivered_bytes_);
      self->deliver(data, head, BlockKind::kCaptured);
      self->delivered_bytes_ += static_cast<std::int64_t>(head);
      self->deliver_lost_audio_due();
    }
    const void* rest = data == nullptr ? nullptr : static_cast<const std::byte*>(data) + head;
    self->deliver(rest, length - head, BlockKind::kCaptured);
    self->delivered_bytes_ += static_cast<std::int64_t>(length - head);
    pa_stream_drop(stream);
  }
  self->deliver_lost_audio_due();  // a drop whose place is the end of what came
  // What this read handed over was captured before it began: the next pause is measured from here.
  self->last_read_ = ReadMark{now, self->delivered_bytes_};
}

void RecordStream::on_capture_position(pa_stream* stream, int success, void* self_ptr) noexcept {
  auto* self = static_cast<RecordStream*>(self_ptr);
  if (self->position_query_ != nullptr) {
    pa_operation_unref(self->position_query_);
    self->position_query_ = nullptr;
  }
  const pa_timing_info* info = success != 0 ? pa_stream_get_timing_info(stream) : nullptr;
  const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream);
  if (info == nullptr || attr == nullptr || info->write_index_corrupt) {
    return;
  }
  // The server's write index counts what it captured and kept. While its buffer had room it kept everything; only
  // a buffer that filled during the pause can have dropped something.
  const std::int64_t captured = info->write_index - self->pause_from_.bytes;
  if (captured < static_cast<std::int64_t>(attr->maxlength)) {
    return;
  }
  const pa_sample_spec ss = sample_spec_of(self->spec_);
  const auto frame = static_cast<std::int64_t>(pa_frame_size(&ss));
  const auto paused_us =
      std::chrono::duration_cast<std::chrono::microseconds>(self->pause_until_ - self->pause_from_.at);
  const auto expected = static_cast<std::int64_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(paused_us.count()), &ss));
  const auto fragment = static_cast<std::int64_t>(pa_usec_to_bytes(self->spec_.fragment_ms * PA_USEC_PER_MSEC, &ss));
  const std::int64_t dropped = (expected - captured) / frame * frame;
  if (dropped <= 2 * fragment) {
    return;  // a fragment or two is the timing's own jitter
  }
  // The server kept the oldest audio and dropped what came while its buffer stayed full, up to the moment reading
  // went on: the silence goes where the capture position stood when the question was answered.
  // An earlier drop whose place the stream has not reached yet (a second pause while the first one's backlog still
  // comes in) keeps its place, and this one joins it.
  if (self->lost_bytes_ == 0) {
    self->lost_at_ = info->write_index / frame * frame;
  }
  self->lost_bytes_ += static_cast<std::uint64_t>(dropped);
  self->deliver_lost_audio_due();
}

void RecordStream::on_state(pa_stream* stream, void* self_ptr) noexcept {
  auto* self = static_cast<RecordStream*>(self_ptr);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  // Only a stream that has started reports its loss; a stream that fails on the way there is the error of
  // open() or start(), so a fall-back that then succeeds on another device leaves nothing behind.
  if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->started_ && !self->failure_reported_) {
    self->failure_reported_ = true;
    try {
      if (self->on_failure_) {
        self->on_failure_(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
      }
    } catch (...) {  // inside libpulse's C code: nothing may unwind
    }
  }
  pa_threaded_mainloop_signal(self->connection_->mainloop(), 0);
}

Result<std::unique_ptr<RecordStream>> RecordStream::open(std::shared_ptr<Connection> connection, RecordStreamSpec spec,
                                                         BlockCallback on_block, FailureCallback on_failure) {
  std::unique_ptr<RecordStream> self(new RecordStream());
  self->connection_ = std::move(connection);
  self->spec_ = std::move(spec);
  self->on_block_ = std::move(on_block);
  self->on_failure_ = std::move(on_failure);
  const pa_sample_spec ss = sample_spec_of(self->spec_);
  const Connection& conn = *self->connection_;
  const std::string what = "Failed opening audio stream for " + self->spec_.source_name;

  MainloopLock lock(conn);
  self->stream_ = pa_stream_new(conn.context(), self->spec_.label.c_str(), &ss, nullptr);
  if (self->stream_ == nullptr) {
    return fail(what + ": " + pa_strerror(pa_context_errno(conn.context())), ErrorKind::kIo);
  }
  pa_stream_set_state_callback(self->stream_, &RecordStream::on_state, self.get());
  pa_stream_set_read_callback(self->stream_, &RecordStream::on_read, self.get());
  pa_buffer_attr attr{};
  attr.maxlength = self->spec_.buffer_ms == 0
                       ? static_cast<std::uint32_t>(-1)
                       : static_cast<std::uint32_t>(
                             pa_usec_to_bytes(static_cast<pa_usec_t>(self->spec_.buffer_ms) * PA_USEC_PER_MSEC, &ss));
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(self->spec_.fragment_ms * PA_USEC_PER_MSEC, &ss));
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
  if (pa_stream_connect_record(self->stream_, self->spec_.source_name.c_str(), &attr, flags) < 0) {
    return fail(what + ": " + pa_strerror(pa_context_errno(conn.context())), ErrorKind::kIo);
  }
  const auto deadline = std::chrono::steady_clock::now() + conn.timeout();
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(self->stream_);
    if (state == PA_STREAM_READY) {
      break;
    }
    if (!PA_STREAM_IS_GOOD(state)) {
      return fail(what + ": " + pa_strerror(pa_context_errno(conn.context())), ErrorKind::kIo);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(what + ": the sound server did not answer", ErrorKind::kIo);
    }
    pa_threaded_mainloop_unlock(conn.mainloop());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pa_threaded_mainloop_lock(conn.mainloop());
  }
  return self;
}

RecordStream::~RecordStream() {
  if (stream_ == nullptr) {
    return;
  }
  MainloopLock lock(*connection_);
  // Detach the callbacks first: after the lock is released nothing of ours is reachable from the mainloop.
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  if (position_query_ != nullptr) {
    pa_operation_cancel(position_query_);
    pa_operation_unref(position_query_);
    position_query_ = nullptr;
  }
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
    pa_stream_disconnect(stream_);
  }
  pa_stream_unref(stream_);
}

Status RecordStream::run_stream_operation(const std::function<pa_operation*(pa_stream_success_cb_t, void*)>& start,
                                          const char* failure) {
  OperationSlot<bool> slot;
  pa_operation* op = nullptr;
  {
    MainloopLock lock(*connection_);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      return fail("Audio stream " + spec_.label + " is no longer connected", ErrorKind::kIo);
    }
    op = start(
        [](pa_stream*, int success, void* user) {
          auto* s = static_cast<OperationSlot<bool>*>(user);
          s->complete(success != 0 ? std::optional<bool>(true) : std::nullopt);
        },
        &slot);
  }
  if (auto done = await_operation(*connection_, op, slot, failure); !done) {
    return fail(done.error());
  }
  return {};
}

Status RecordStream::set_corked(bool corked) {
  return run_stream_operation(
      [this, corked](pa_stream_success_cb_t done, void* user) {
        return pa_stream_cork(stream_, corked ? 1 : 0, done, user);
      },
      corked ? "Failed stopping audio stream" : "Failed starting audio stream");
}

Status RecordStream::start() {
  if (auto uncorked = set_corked(false); !uncorked) {
    return uncorked;
  }
  // Under the lock the state callback cannot run: either the stream already failed (this call's error) or any
  // later failure finds it started and reports it.
  MainloopLock lock(*connection_);
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
    return fail("Audio stream " + spec_.label + " is no longer connected", ErrorKind::kIo);
  }
  started_ = true;
  return {};
}
Status RecordStream::stop() { return set_corked(true); }

Status RecordStream::settle() {
  // The server's timing answer names how far it had captured for this stream (its write index). Without shared
  // memory it sends what it holds at its own pace, behind the answer, so the settle waits (bounded) until the
  // stream's read index, which counts what was handed to `on_block`, reaches it.
  if (auto answered = run_stream_operation(
          [this](pa_stream_success_cb_t done, void* user) { return pa_stream_update_timing_info(stream_, done, user); },
          "Failed reading the audio stream's backlog");
      !answered) {
    return answered;
  }
  std::int64_t captured = 0;
  {
    MainloopLock lock(*connection_);
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (info == nullptr || info->write_index_corrupt) {
      return {};
    }
    captured = info->write_index;
  }
  const auto deadline = std::chrono::steady_clock::now() + kSettleBound;
  for (;;) {
    {
      MainloopLock lock(*connection_);
      if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        return fail("Audio stream " + spec_.label + " is no longer connected", ErrorKind::kIo);
      }
      const pa_timing_info* info = pa_stream_get_timing_info(stream_);
      if (info == nullptr || info->read_index_corrupt || info->read_index >= captured) {
        return {};
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return {};  // what has not come by now is left to the stream's next blocks
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace orvit::audio::pulse
