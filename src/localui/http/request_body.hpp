#pragma once
// A request body read as it arrives, for the routes that take a body too large to hold (the file import). The
// server hands the handler a reader before reading any byte of the body, so the handler refuses a request (its
// access check, its sign-in check) before the client is told to send it.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace orvit::localui {

class RequestBodyReader {
 public:
  virtual ~RequestBodyReader() = default;
  // The next piece of the body, std::nullopt at its end. Fails with ErrorKind::kCancelled when the client went
  // away, otherwise (kIo) when the body broke off: past the route's limit, malformed framing, or a time-out. One
  // reader at a time.
  virtual boost::asio::awaitable<Result<std::optional<std::string>>> read_some() = 0;
};

}  // namespace orvit::localui
