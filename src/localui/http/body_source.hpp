#pragma once
// Streamed answer bodies: a source hands the server one piece at a time, so an answer of any size (a recording,
// a cloud export) never sits in memory whole. The server asks for the next piece only after the previous one was
// written, and drops the source when the client goes away, which stops the reading.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace orvit::cloud {
class BodyStream;
}

namespace orvit::localui {

// The largest piece a source hands out.
inline constexpr std::size_t kMaxBodyPiece = 256 * 1024;

class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next piece (1 to kMaxBodyPiece bytes), std::nullopt at the end. An error means the body cannot be
  // completed: the server then ends the connection so the client sees a cut answer, never a short one.
  virtual boost::asio::awaitable<Result<std::optional<std::string>>> next() = 0;
};

// The body of a cloud reply, passed through in pieces of at most kMaxBodyPiece bytes.
std::unique_ptr<BodySource> cloud_body_source(cloud::BodyStream body);

}  // namespace orvit::localui
