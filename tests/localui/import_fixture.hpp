#pragma once
// The file import's tests: multipart bodies built from parts, request bodies that arrive in given pieces, and an
// endpoint runtime whose temporary directory (TMPDIR) is a private folder, so a test sees every staged file.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "endpoint_fixture.hpp"
#include "localui/http/request_body.hpp"

namespace orvit::localui::fixtures {

// A body that arrives in the given pieces, then ends or fails.
class PiecesBody final : public RequestBodyReader {
 public:
  PiecesBody(std::vector<std::string> pieces, std::optional<Error> failure)
      : pieces_(std::move(pieces)), failure_(std::move(failure)) {}
  boost::asio::awaitable<Result<std::optional<std::string>>> read_some() override {
    if (next_ < pieces_.size()) co_return std::optional<std::string>(pieces_[next_++]);
    if (failure_) co_return std::unexpected(*failure_);
    co_return std::optional<std::string>();
  }

 private:
  std::vector<std::string> pieces_;
  std::optional<Error> failure_;
  std::size_t next_ = 0;
};

// One part of a multipart body with the boundary "BOUND".
struct Part {
  std::string name;
  std::optional<std::string> file_name;
  std::string data;
  std::string content_type = {};
};

inline constexpr std::string_view kMultipartType = "multipart/form-data; boundary=BOUND";
inline constexpr std::string_view kMultipartEnd = "--BOUND--\r\n";

// The parts in order, then (with `close`) the closing delimiter.
inline std::string multipart_body(const std::vector<Part>& parts, bool close = true) {
  std::string out;
  for (const auto& p : parts) {
    out += "--BOUND\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.file_name) out += "; filename=\"" + *p.file_name + "\"";
    out += "\r\n";
    if (!p.content_type.empty()) out += "Content-Type: " + p.content_type + "\r\n";
    out += "\r\n" + p.data + "\r\n";
  }
  if (close) out += kMultipartEnd;
  return out;
}

// Splits `body` into pieces of `size` bytes.
inline std::vector<std::string> pieces_of(const std::string& body, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < body.size(); i += size) out.push_back(body.substr(i, size));
  return out;
}

class ImportFixture : public EndpointTest {
 protected:
  void SetUp() override {
    EndpointTest::SetUp();
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
    tmpdir_ = std::make_unique<testing_support::ScopedEnv>("TMPDIR", tmp_.string());
  }
  void TearDown() override {
    tmpdir_.reset();
    EndpointTest::TearDown();
  }
  // An import request with the multipart type, its body arriving in `pieces`.
  LocalRequest import_request(std::vector<std::string> pieces, std::optional<Error> failure = std::nullopt,
                              bool with_token = true) {
    auto req = with_token ? request("POST") : tokenless("POST");
    req.content_type = std::string(kMultipartType);
    req.body_reader = std::make_shared<PiecesBody>(std::move(pieces), std::move(failure));
    return req;
  }

  fs::path tmp_;
  std::unique_ptr<testing_support::ScopedEnv> tmpdir_;
};

}  // namespace orvit::localui::fixtures
