#pragma once
// The answer body that streams a span of a local file (a recording in the spool).

#include <cstdint>
#include <memory>
#include <string>

#include "localui/http/body_source.hpp"

namespace orvit {
class AsyncRuntime;
}

namespace orvit::localui {

namespace local_files {
class OwnedFd;
}

// `length` bytes of an open regular file from `offset`: what the page cache holds is read on the calling runtime
// worker without waiting, the rest on the runtime's blocking pool. `first_piece` holds bytes already read from
// `offset` on (it is handed out first). Reading stops early with an error when the file ends before `length` bytes.
std::unique_ptr<BodySource> file_span_source(std::shared_ptr<AsyncRuntime> runtime,
                                             std::shared_ptr<local_files::OwnedFd> file, std::uint64_t offset,
                                             std::uint64_t length, std::string first_piece);

}  // namespace orvit::localui
