#include <map>

#include "common/form_query.hpp"
#include "common/text.hpp"
#include "localui/http/router.hpp"

namespace orvit::localui {

namespace {

Rejection bad_query() { return {400, "Failed to deserialize query string"}; }

// Decodes a form-urlencoded query into key/value pairs; none when it is malformed. Repeated keys are kept: only
// a record's own keys may not repeat, unknown ones are ignored whatever they hold.
std::optional<std::multimap<std::string, std::string>> decode_query(std::string_view query) {
  auto pairs = form_query::parse_strict(query);
  if (!pairs) return std::nullopt;
  std::multimap<std::string, std::string> out;
  for (auto& [key, value] : *pairs) out.emplace(std::move(key), std::move(value));
  return out;
}

// Takes `key` (or its alias) out of `pairs`; a key given twice, or under both names, is malformed.
bool take(const std::multimap<std::string, std::string>& pairs, std::string_view key, std::string_view alias,
          std::optional<std::string>& field) {
  const std::size_t under_key = pairs.count(std::string(key));
  const std::size_t under_alias = alias.empty() ? 0 : pairs.count(std::string(alias));
  if (under_key + under_alias > 1) return false;
  auto it = under_key ? pairs.find(std::string(key)) : under_alias ? pairs.find(std::string(alias)) : pairs.end();
  if (it != pairs.end()) field = it->second;
  return true;
}

std::optional<Rejection> extract_query(QueryKind kind, std::string_view query, LocalRequest& request) {
  if (kind == QueryKind::kNone) return std::nullopt;
  auto pairs = decode_query(query);
  if (!pairs) return bad_query();
  if (kind == QueryKind::kToken) {
    TokenQuery q;
    const bool ok = take(*pairs, "token", "", q.token) && take(*pairs, "format", "", q.format) &&
                    take(*pairs, "q", "", q.q) && take(*pairs, "starred", "", q.starred) &&
                    take(*pairs, "orgId", "org_id", q.orgId) && take(*pairs, "skipOrg", "skip_org", q.skipOrg);
    if (!ok) return bad_query();
    request.token_query = std::move(q);
  } else {
    LoopbackAuthCallbackQuery q;
    const bool ok = take(*pairs, "token", "", q.token) && take(*pairs, "nonce", "", q.nonce) &&
                    take(*pairs, "orgId", "", q.orgId) && take(*pairs, "error", "", q.error);
    if (!ok) return bad_query();
    request.auth_callback_query = std::move(q);
  }
  return std::nullopt;
}

// "type/subtype" of a Content-Type, lower-cased, parameters dropped.
std::string media_type(std::string_view content_type) {
  const auto semi = content_type.find(';');
  return text::ascii_lower(text::trim(content_type.substr(0, semi)));
}

bool is_json_media_type(std::string_view content_type) {
  const std::string mt = media_type(content_type);
  const auto slash = mt.find('/');
  if (slash == std::string::npos || mt.substr(0, slash) != "application") return false;
  const std::string_view subtype = std::string_view(mt).substr(slash + 1);
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

bool has_multipart_boundary(std::string_view content_type) {
  if (media_type(content_type) != "multipart/form-data") return false;
  const std::string lower = text::ascii_lower(content_type);
  const auto pos = lower.find("boundary=");
  if (pos == std::string::npos) return false;
  std::string_view boundary = std::string_view(content_type).substr(pos + 9);
  boundary = boundary.substr(0, boundary.find(';'));
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  return !text::trim(boundary).empty();
}

bool reads_json(BodyKind kind) {
  return kind == BodyKind::kJson || kind == BodyKind::kOptionalJson || kind == BodyKind::kOptionalExportPayload;
}

// The export payload as an object or as an array of exactly four values in field order.
std::optional<DesktopExportSavePayload> fit_export_payload(const json& value) {
  DesktopExportSavePayload p;
  auto text_field = [](const json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  auto bool_field = [](const json& v, std::optional<bool>& out) {
    if (v.is_null()) return true;
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  };
  if (value.is_array()) {
    if (value.size() != 4) return std::nullopt;
    if (!text_field(value[0], p.format) || !text_field(value[1], p.title) || !text_field(value[2], p.orgId) ||
        !bool_field(value[3], p.skipOrg)) {
      return std::nullopt;
    }
    return p;
  }
  if (!value.is_object()) return std::nullopt;
  if (value.contains("orgId") && value.contains("org_id")) return std::nullopt;
  if (value.contains("skipOrg") && value.contains("skip_org")) return std::nullopt;
  for (const auto& [key, v] : value.items()) {
    bool ok = true;
    if (key == "format") ok = text_field(v, p.format);
    if (key == "title") ok = text_field(v, p.title);
    if (key == "orgId" || key == "org_id") ok = text_field(v, p.orgId);
    if (key == "skipOrg" || key == "skip_org") ok = bool_field(v, p.skipOrg);
    if (!ok) return std::nullopt;
  }
  return p;
}

}  // namespace

std::optional<Rejection> extract_path_and_query(const Router::Match& match, std::string_view query,
                                                LocalRequest& request) {
  if (!match.raw_id.empty()) {
    auto id = form_query::decode_strict(match.raw_id, false);
    if (!id) return Rejection{400, "Invalid URL: path parameter is not valid percent-encoded UTF-8"};
    request.id = std::move(*id);
  }
  return extract_query(match.route->spec.query, query, request);
}

std::optional<Rejection> check_body_head(const RouteSpec& spec, const HeaderList& headers,
                                         std::optional<std::uint64_t> content_length) {
  const auto content_type = headers.first("content-type");
  if (spec.body == BodyKind::kJson && !(content_type && is_json_media_type(*content_type))) {
    return Rejection{415, "Expected request with `Content-Type: application/json`"};
  }
  if ((spec.body == BodyKind::kOptionalJson || spec.body == BodyKind::kOptionalExportPayload) && content_type &&
      !is_json_media_type(*content_type)) {
    return Rejection{415, "Expected request with `Content-Type: application/json`"};
  }
  if (spec.body == BodyKind::kMultipart && !(content_type && has_multipart_boundary(*content_type))) {
    return Rejection{400, "Invalid `boundary` for `multipart/form-data` request"};
  }
  if (content_length && *content_length > spec.body_limit)
    return Rejection{413, "Failed to buffer the request body: length limit exceeded"};
  return std::nullopt;
}

std::optional<Rejection> extract_body(const RouteSpec& spec, std::string body, LocalRequest& request) {
  const auto content_type = request.headers.first("content-type");
  if (reads_json(spec.body)) {
    if (spec.body != BodyKind::kJson && !content_type) return std::nullopt;
    auto parsed = parse_json_strict(body);
    if (!parsed) {
      const bool duplicate = parsed.error().message().starts_with("duplicate");
      if (duplicate && spec.body == BodyKind::kOptionalExportPayload) {
        return Rejection{422, "Failed to deserialize the JSON body into the target type: duplicate field"};
      }
      return Rejection{400, "Failed to parse the request body as JSON"};
    }
    if (spec.body == BodyKind::kOptionalExportPayload) {
      auto payload = fit_export_payload(*parsed);
      if (!payload) return Rejection{422, "Failed to deserialize the JSON body into the target type"};
      request.export_payload = std::move(*payload);
    }
    request.json_body = std::move(*parsed);
    return std::nullopt;
  }
  if (spec.body == BodyKind::kBytes || spec.body == BodyKind::kMultipart) {
    request.content_type = content_type ? std::string(*content_type) : std::string();
    request.body = std::move(body);
  }
  return std::nullopt;
}

}  // namespace orvit::localui
