#include "common/no_throw.hpp"
#include "localui/http/connection.hpp"

namespace orvit::localui::server_detail {

namespace {

constexpr std::size_t kFirstReadBytes = 4096;

}  // namespace

boost::asio::awaitable<bool> Connection::read_head(RequestParser& parser) {
  stream.expires_after(options().read_timeout);
  if (buffer.size() == 0) {
    set_phase(ConnectionPhase::kIdle);
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kFirstReadBytes), kNoThrow);
    if (ec) co_return false;
    buffer.commit(n);
  }
  set_phase(ConnectionPhase::kReading);
  // The head usually came whole with that read: it is parsed in place (Beast would take a trip through the
  // scheduler to say so), and only a head still incomplete is waited for.
  beast::error_code ec;
  buffer.consume(parser.put(buffer.data(), ec));
  if (ec == http::error::need_more) {
    auto [read_ec, n] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
    ec = read_ec;
  }
  if (ec) {
    // A client closing before a next request is no error; a time-out or a departed client gets no answer.
    if (is_malformed_request(ec)) {
      HttpResponse res = rejection_response({400, "Bad request"});
      co_await write_response(res, false);
    }
    co_return false;
  }
  co_return true;
}

std::optional<HttpResponse> Connection::head_refusal(const Router::Match& match, std::string_view query,
                                                     const RequestParser& parser, LocalRequest& request) {
  if (match.outcome == Router::Match::Outcome::kNotFound) return HttpResponse::empty(404);
  if (match.outcome == Router::Match::Outcome::kMethodNotAllowed) {
    auto res = HttpResponse::empty(405);
    std::string allow;
    for (const auto& m : match.allowed) allow += (allow.empty() ? "" : ",") + m;
    res.headers.emplace_back("Allow", allow);
    return res;
  }
  if (auto r = extract_path_and_query(match, query, request)) return rejection_response(*r);
  if (auto r = check_body_head(match.route->spec, request.headers, declared_length(parser))) {
    return rejection_response(*r);
  }
  return std::nullopt;
}

}  // namespace orvit::localui::server_detail
