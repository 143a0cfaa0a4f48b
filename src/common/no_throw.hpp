#pragma once
// The completion token of coroutines that handle errors as values: `auto [ec, n] = co_await op(..., kNoThrow);`
// yields the error code with the result instead of throwing it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvit {

inline constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace orvit
