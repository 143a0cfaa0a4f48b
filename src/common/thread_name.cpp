#include "common/thread_name.hpp"

#include <pthread.h>

#include <boost/asio/post.hpp>
#include <latch>
#include <memory>

namespace orvit {

void name_this_thread(const char* name) { (void)::pthread_setname_np(::pthread_self(), name); }

void name_pool_threads(boost::asio::thread_pool& pool, unsigned threads, const char* name) {
  auto named = std::make_shared<std::latch>(threads);
  for (unsigned i = 0; i < threads; ++i) {
    boost::asio::post(pool, [named, name] {
      name_this_thread(name);
      named->arrive_and_wait();
    });
  }
  named->wait();
}

}  // namespace orvit
