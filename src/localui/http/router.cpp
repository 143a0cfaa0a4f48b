#include "localui/http/router.hpp"

#include <algorithm>

namespace orvit::localui {

namespace {

std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty() || path.front() != '/') return out;
  path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

constexpr std::string_view kParam = "{id}";

// Whether `route` matches `segments`; on a match, `rank` tells where the first parameter sits (a later first
// parameter means a longer static prefix, which wins).
bool matches(const Route& route, const std::vector<std::string>& segments, std::size_t& first_param) {
  if (route.segments.size() != segments.size()) return false;
  first_param = segments.size();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (route.segments[i] == kParam) {
      if (segments[i].empty()) return false;
      first_param = std::min(first_param, i);
    } else if (route.segments[i] != segments[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

void Router::add(std::string method, std::string pattern, RouteSpec spec, Handler handler) {
  Route route{std::move(method), pattern, split_segments(pattern), spec, std::move(handler)};
  routes_.push_back(std::move(route));
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  Match result;
  const auto segments = split_segments(path);
  if (segments.empty()) return result;
  // Pick the best matching pattern first, then its method: a path that matches a static route but not with this
  // method is a 405, even when a parameter route would take the method.
  const std::string* best_pattern = nullptr;
  std::size_t best_rank = 0;
  for (const auto& route : routes_) {
    std::size_t rank = 0;
    if (!matches(route, segments, rank)) continue;
    if (!best_pattern || rank > best_rank) {
      best_pattern = &route.pattern;
      best_rank = rank;
    }
  }
  if (!best_pattern) return result;
  for (const auto& route : routes_) {
    if (route.pattern != *best_pattern) continue;
    result.allowed.push_back(route.method);
    if (route.method == method) result.route = &route;
  }
  if (!result.route) {
    result.outcome = Match::Outcome::kMethodNotAllowed;
    return result;
  }
  result.outcome = Match::Outcome::kFound;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (result.route->segments[i] == kParam) result.raw_id = segments[i];
  }
  return result;
}

}  // namespace orvit::localui
