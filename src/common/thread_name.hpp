#pragma once
// Thread names, so that `top -H` and /proc/PID/task show where the program's time goes. The kernel keeps at most
// 15 bytes of a name. The main thread keeps the program's name: it is the process's name, which the start-up's
// single-instance rule looks for.

#include <boost/asio/thread_pool.hpp>

namespace orvit {

// Names the calling thread.
void name_this_thread(const char* name);

// Names every thread of `pool`, which has `threads` of them: each takes one naming task, and the tasks wait for
// one another, so no thread takes two. Blocks until all are named; call it before the pool has other work.
void name_pool_threads(boost::asio::thread_pool& pool, unsigned threads, const char* name);

}  // namespace orvit
