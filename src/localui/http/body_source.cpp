#include "localui/http/body_source.hpp"

#include <algorithm>

#include "cloud/http_client.hpp"
#include "common/async_runtime.hpp"

namespace orvit::localui {

namespace {

class CloudBodySource final : public BodySource {
 public:
  explicit CloudBodySource(cloud::BodyStream body) : body_(std::move(body)) {}

  asio::awaitable<Result<std::optional<std::string>>> next() override {
    while (pending_.empty()) {
      auto piece = co_await body_.next();
      if (!piece) co_return fail(std::move(piece.error()));
      if (!*piece) co_return std::optional<std::string>();
      pending_ = std::move(**piece);
      taken_ = 0;
    }
    if (taken_ == 0 && pending_.size() <= kMaxBodyPiece) {
      std::string whole = std::move(pending_);
      pending_.clear();
      co_return std::optional<std::string>(std::move(whole));
    }
    const std::size_t n = std::min(kMaxBodyPiece, pending_.size() - taken_);
    std::string out = pending_.substr(taken_, n);
    taken_ += n;
    if (taken_ == pending_.size()) pending_.clear();
    co_return std::optional<std::string>(std::move(out));
  }

 private:
  cloud::BodyStream body_;
  std::string pending_;
  std::size_t taken_ = 0;
};

}  // namespace

std::unique_ptr<BodySource> cloud_body_source(cloud::BodyStream body) {
  return std::make_unique<CloudBodySource>(std::move(body));
}

}  // namespace orvit::localui
