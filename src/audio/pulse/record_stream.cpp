#include "audio/pulse/record_stream.hpp"

#include <pulse/error.h>
#include <pulse/sample.h>
#include <pulse/timeval.h>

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

void RecordStream::on_read(pa_stream* stream, size_t, void* self_ptr) noexcept {
  auto* self = static_cast<RecordStream*>(self_ptr);
  // Peek everything the server has buffered; a hole (data == nullptr with a length) is delivered as silence so
  // the timeline keeps its length; every peek with a length is followed by a drop. This runs inside libpulse's C
  // code: a block whose delivery throws is lost, nothing unwinds.
  for (;;) {
    const void* data = nullptr;
    size_t length = 0;
    if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) {
      return;
    }
    try {
      if (data == nullptr) {
        if (self->silence_.size() < length) {
          self->silence_.resize(length);
        }
        self->on_block_(std::span<const std::byte>(self->silence_.data(), length));
      } else {
        self->on_block_(std::span<const std::byte>(static_cast<const std::byte*>(data), length));
      }
    } catch (...) {
    }
    pa_stream_drop(stream);
  }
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
  attr.maxlength = static_cast<std::uint32_t>(-1);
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
