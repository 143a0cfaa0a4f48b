#include "cloud/http_client.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "cloud/curl_bridge.hpp"

namespace orvit::cloud {

namespace asio = boost::asio;

namespace {

template <class T>
using Completion = std::move_only_function<void(Result<T>)>;

// Makes an Asio completion handler callable from any thread exactly once: the result is posted to the handler's
// executor, whose work count is held until the handler has run, and the handler's cancellation slot is cleared
// before it runs. Once the handler is posted the calling thread touches nothing of the executor's context again
// (the post goes through an untracked copy, and the work guard travels with the handler and is released where it
// runs): the handler may complete at once and its io_context be gone before the post call has returned.
template <class T, class Handler>
Completion<T> make_completion(Handler handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto work = asio::make_work_guard(asio::get_associated_executor(handler));
  return [handler = std::move(handler), work = std::move(work), slot](Result<T> result) mutable {
    auto executor = asio::prefer(work.get_executor(), asio::execution::outstanding_work.untracked);
    asio::post(executor,
               [handler = std::move(handler), work = std::move(work), slot, result = std::move(result)]() mutable {
                 work.reset();
                 if (slot.is_connected()) slot.clear();
                 std::move(handler)(std::move(result));
               });
  };
}

// Cancelling the awaiting operation aborts transfer `id`.
template <class Handler>
void arm_cancellation(Handler& handler, const std::weak_ptr<CurlBridge>& bridge, TransferId id) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (!slot.is_connected()) return;
  slot.assign([bridge, id](asio::cancellation_type) {
    if (auto owner = bridge.lock()) owner->cancel(id);
  });
}

// Whether the awaiting task was cancelled while it was not in a cancellable wait (for instance while it read a file
// on the blocking pool): its next request then fails at once instead of starting a transfer nothing will abort.
asio::awaitable<bool> cancelled_before_start() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

Error headless_end(const Status& result) {
  return result ? Error("The reply ended before its head", ErrorKind::kTransport) : result.error();
}

class BufferedSink final : public TransferSink {
 public:
  explicit BufferedSink(Completion<HttpReply> done) : done_(std::move(done)) {}

  void on_head(HttpHead head) override {
    reply_.emplace();
    reply_->head = std::move(head);
  }
  bool on_body(std::string_view piece) override {
    if (reply_) reply_->body.append(piece);
    return true;
  }
  void on_done(Status result) override {
    if (!reply_ || (!result && result.error().kind() == ErrorKind::kCancelled)) {
      done_(fail(headless_end(result)));
      return;
    }
    if (!result) reply_->body_error = std::move(result.error());
    done_(std::move(*reply_));
  }

 private:
  Completion<HttpReply> done_;
  std::optional<HttpReply> reply_;
};

}  // namespace

// Shared by the transfer (as its sink, on the bridge thread) and the BodyStream reader; `mutex` guards the rest.
struct BodyStreamState final : TransferSink, std::enable_shared_from_this<BodyStreamState> {
  BodyStreamState(std::weak_ptr<CurlBridge> owner, TransferId transfer, std::size_t limit)
      : bridge(std::move(owner)), id(transfer), buffer_bytes(limit) {}

  const std::weak_ptr<CurlBridge> bridge;
  const TransferId id;
  const std::size_t buffer_bytes;

  std::mutex mutex;
  Completion<StreamedReply> opened;  // until the head arrives or the transfer ends
  std::deque<std::string> pieces;
  std::size_t queued_bytes = 0;
  bool refused = false;  // a piece was refused: the transfer is paused until resumed
  bool finished = false;
  std::optional<Error> error;
  Completion<std::optional<std::string>> waiter;  // a reader waiting for the next piece

  void on_head(HttpHead head) override {
    Completion<StreamedReply> done;
    {
      std::lock_guard lock(mutex);
      done = std::exchange(opened, nullptr);
    }
    if (done) done(StreamedReply{std::move(head), BodyStream(shared_from_this())});
  }

  bool on_body(std::string_view piece) override {
    Completion<std::optional<std::string>> wake;
    {
      std::lock_guard lock(mutex);
      if (waiter && pieces.empty()) {
        wake = std::exchange(waiter, nullptr);
      } else if (queued_bytes >= buffer_bytes) {
        refused = true;
        return false;
      } else {
        pieces.emplace_back(piece);
        queued_bytes += piece.size();
        return true;
      }
    }
    wake(std::optional<std::string>(std::string(piece)));
    return true;
  }

  void on_done(Status result) override {
    Completion<StreamedReply> done;
    Completion<std::optional<std::string>> wake;
    {
      std::lock_guard lock(mutex);
      finished = true;
      if (!result) error = result.error();
      done = std::exchange(opened, nullptr);
      wake = std::exchange(waiter, nullptr);
    }
    if (done) done(fail(headless_end(result)));
    if (wake) {
      if (result) {
        wake(std::optional<std::string>());
      } else {
        wake(fail(result.error()));
      }
    }
  }
};

BodyStream& BodyStream::operator=(BodyStream&& other) noexcept {
  if (this != &other) {
    abort();
    state_ = std::move(other.state_);
  }
  return *this;
}

BodyStream::~BodyStream() { abort(); }

void BodyStream::abort() {
  if (!state_) return;
  bool running = false;
  {
    std::lock_guard lock(state_->mutex);
    running = !state_->finished;
  }
  if (running) {
    if (auto bridge = state_->bridge.lock()) bridge->cancel(state_->id);
  }
  state_.reset();
}

asio::awaitable<Result<std::optional<std::string>>> BodyStream::next() {
  const std::shared_ptr<BodyStreamState> owner = state_;
  if (!owner) co_return std::optional<std::string>();
  // Captures a plain pointer (the frame keeps `owner`): g++ 12 may destroy a closure inside a co_await expression
  // twice, which must never touch a reference count.
  BodyStreamState* const state = owner.get();
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<std::optional<std::string>>)>(
      [state](auto handler) {
        std::optional<Result<std::optional<std::string>>> ready;
        bool resume = false;
        {
          std::lock_guard lock(state->mutex);
          if (!state->pieces.empty()) {
            ready.emplace(std::move(state->pieces.front()));
            state->pieces.pop_front();
            state->queued_bytes -= (**ready)->size();
            if (state->refused && state->queued_bytes < state->buffer_bytes) {
              state->refused = false;
              resume = true;
            }
          } else if (state->finished) {
            if (state->error) {
              ready.emplace(fail(*state->error));
            } else {
              ready.emplace(std::optional<std::string>());
            }
          } else {
            arm_cancellation(handler, state->bridge, state->id);
            state->waiter = make_completion<std::optional<std::string>>(std::move(handler));
            return;
          }
        }
        if (resume) {
          if (auto bridge = state->bridge.lock()) bridge->resume(state->id);
        }
        make_completion<std::optional<std::string>>(std::move(handler))(std::move(*ready));
      },
      asio::use_awaitable);
}

asio::awaitable<Result<std::string>> BodyStream::read_all(std::size_t max_bytes) {
  std::string out;
  for (;;) {
    auto piece = co_await next();
    if (!piece) co_return fail(std::move(piece.error()));
    if (!*piece) co_return out;
    out.append(**piece, 0, std::min(max_bytes - out.size(), (*piece)->size()));
    if (out.size() >= max_bytes) {
      abort();
      co_return out;
    }
  }
}

HttpClient::HttpClient(std::shared_ptr<CurlBridge> bridge, HttpClientSettings settings)
    : bridge_(std::move(bridge)), settings_(std::make_shared<const HttpClientSettings>(std::move(settings))) {}

asio::awaitable<Result<HttpReply>> HttpClient::send(HttpRequest request) const {
  if (co_await cancelled_before_start()) co_return fail(Error("Request cancelled", ErrorKind::kCancelled));
  auto bridge = bridge_;
  auto settings = settings_;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<HttpReply>)>(
      [&](auto handler) {
        const TransferId id = bridge->next_id();
        arm_cancellation(handler, bridge, id);
        auto sink = std::make_shared<BufferedSink>(make_completion<HttpReply>(std::move(handler)));
        bridge->start(id, std::move(request), *settings, std::move(sink));
      },
      asio::use_awaitable);
}

asio::awaitable<Result<StreamedReply>> HttpClient::open(HttpRequest request) const {
  if (co_await cancelled_before_start()) co_return fail(Error("Request cancelled", ErrorKind::kCancelled));
  auto bridge = bridge_;
  auto settings = settings_;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<StreamedReply>)>(
      [&](auto handler) {
        const TransferId id = bridge->next_id();
        auto state = std::make_shared<BodyStreamState>(bridge, id, settings->stream_buffer_bytes);
        arm_cancellation(handler, bridge, id);
        state->opened = make_completion<StreamedReply>(std::move(handler));
        bridge->start(id, std::move(request), *settings, state);
      },
      asio::use_awaitable);
}

}  // namespace orvit::cloud
