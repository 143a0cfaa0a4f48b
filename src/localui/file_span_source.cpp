#include "localui/file_span_source.hpp"

#include <algorithm>

#include "common/async_runtime.hpp"
#include "localui/local_files.hpp"

namespace orvit::localui {

namespace {

class FileSpanSource final : public BodySource {
 public:
  FileSpanSource(std::shared_ptr<AsyncRuntime> runtime, std::shared_ptr<local_files::OwnedFd> file,
                 std::uint64_t offset, std::uint64_t length, std::string first_piece)
      : runtime_(std::move(runtime)),
        file_(std::move(file)),
        offset_(offset),
        remaining_(length),
        first_(std::move(first_piece)) {}

  asio::awaitable<Result<std::optional<std::string>>> next() override {
    if (remaining_ == 0) co_return std::optional<std::string>();
    if (!first_.empty()) {
      std::string piece = std::move(first_);
      first_.clear();
      if (piece.size() > remaining_) piece.resize(remaining_);
      advance(piece.size());
      co_return std::optional<std::string>(std::move(piece));
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kMaxBodyPiece));
    // What the page cache holds is read here; the blocking pool is only worth its hop when the disk must be waited
    // for (or the file has ended: the pool's read then tells).
    auto cached = local_files::read_cached_at(file_->get(), offset_, want);
    if (cached && !cached->empty()) {
      advance(cached->size());
      co_return std::optional<std::string>(std::move(*cached));
    }
    // Named: see run_blocking.
    auto read = [file = file_, offset = offset_, want] { return local_files::read_at(file->get(), offset, want); };
    auto piece = co_await run_blocking(runtime_->blocking_pool(), read);
    if (!piece) co_return fail(std::move(piece.error()));
    if (piece->empty()) co_return fail(Error("The file ended before the announced length", ErrorKind::kIo));
    advance(piece->size());
    co_return std::optional<std::string>(std::move(*piece));
  }

 private:
  void advance(std::size_t n) {
    offset_ += n;
    remaining_ -= n;
  }

  std::shared_ptr<AsyncRuntime> runtime_;
  std::shared_ptr<local_files::OwnedFd> file_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
  std::string first_;
};

}  // namespace

std::unique_ptr<BodySource> file_span_source(std::shared_ptr<AsyncRuntime> runtime,
                                             std::shared_ptr<local_files::OwnedFd> file, std::uint64_t offset,
                                             std::uint64_t length, std::string first_piece) {
  return std::make_unique<FileSpanSource>(std::move(runtime), std::move(file), offset, length, std::move(first_piece));
}

}  // namespace orvit::localui
