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

namespace orvit {
class AsyncRuntime;
namespace cloud {
class BodyStream;
}
}  // namespace orvit

namespace orvit::localui {

namespace local_files {
class OwnedFd;
}

// The largest piece a source hands out.
inline constexpr std::size_t kMaxBodyPiece = 256 * 1024;

class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next piece (1 to kMaxBodyPiece bytes), std::nullopt at the end. An error means the body cannot be
  // completed: the server then ends the connection so the client sees a cut answer, never a short one.
  virtual boost::asio::awaitable<Result<std::optional<std::string>>> next() = 0;
};

// `length` bytes of an open regular file from `offset`: what the page cache holds is read on the calling runtime
// worker without waiting, the rest on the runtime's blocking pool. `first_piece` holds bytes already read from
// `offset` on (it is handed out first). Reading stops early with an error when the file ends before `length` bytes.
std::unique_ptr<BodySource> file_span_source(std::shared_ptr<AsyncRuntime> runtime,
                                             std::shared_ptr<local_files::OwnedFd> file, std::uint64_t offset,
                                             std::uint64_t length, std::string first_piece);

// The body of a cloud reply, passed through in pieces of at most kMaxBodyPiece bytes.
std::unique_ptr<BodySource> cloud_body_source(cloud::BodyStream body);

}  // namespace orvit::localui
