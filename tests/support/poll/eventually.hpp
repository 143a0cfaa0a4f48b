#pragma once
// Waiting in tests for something another thread or process does. The limit is a generous bound against a hung
// test, never a speed check.

#include <chrono>
#include <thread>

namespace orvit::testing_support {

// Calls `done` every `step` until it returns true or `limit` has passed; the answer is its last result.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

}  // namespace orvit::testing_support
