#include "common/async_runtime.hpp"

#include <future>
#include <thread>
#include <utility>

#include "common/thread_name.hpp"

namespace orvit {

void log_escaped_exception(const std::string& name, std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    spdlog::error("task {} ended with an exception: {}", name, e.what());
  } catch (...) {
    spdlog::error("task {} ended with an unknown exception", name);
  }
}

AsyncRuntime::AsyncRuntime(unsigned blocking_threads)
    : io_(), work_(asio::make_work_guard(io_)), blocking_(std::make_unique<asio::thread_pool>(blocking_threads)) {}

Result<std::shared_ptr<AsyncRuntime>> AsyncRuntime::create(unsigned worker_threads, unsigned blocking_threads) {
  if (worker_threads == 0 || blocking_threads == 0) return fail("Failed building the asynchronous runtime");
  std::shared_ptr<AsyncRuntime> rt(new AsyncRuntime(blocking_threads));
  try {
    for (unsigned i = 0; i < worker_threads; ++i) {
      rt->workers_.emplace_back([io = &rt->io_] {
        name_this_thread("orvit-runtime");
        io->run();
      });
    }
    name_pool_threads(*rt->blocking_, blocking_threads, "orvit-blocking");
  } catch (const std::system_error& e) {
    return fail(Error(e.what()).context("Failed building the asynchronous runtime"));
  }
  return rt;
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

bool AsyncRuntime::shutdown(std::optional<std::chrono::milliseconds> pool_limit) {
  if (std::exchange(shut_down_, true)) return pool_ended_;
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_->stop();
  if (!pool_limit) {
    blocking_->join();
    return true;
  }
  // The pool's join has no time limit of its own: a helper thread joins it while this one waits at most the limit.
  auto joined = std::make_shared<std::promise<void>>();
  std::future<void> done = joined->get_future();
  std::thread joiner([pool = blocking_.get(), joined] {
    pool->join();
    joined->set_value();
  });
  if (done.wait_for(*pool_limit) == std::future_status::ready) {
    joiner.join();
    return true;
  }
  spdlog::warn("Blocking work still runs at the end; the program ends without waiting for it");
  joiner.detach();
  (void)blocking_.release();  // still in use by its threads and the joiner
  pool_ended_ = false;
  return false;
}

}  // namespace orvit
