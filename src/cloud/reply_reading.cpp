// Reading replies: JSON replies, transcript records, sign-in sessions and the dictation reply.

#include "cloud/api_client.hpp"
#include "cloud/call_helpers.hpp"
#include "cloud/charset.hpp"
#include "cloud/error_text.hpp"
#include "common/text.hpp"

namespace orvit::cloud {

using detail::parse_reply_json;

namespace {

constexpr std::size_t kPreviewChars = 140;

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_at(const json& value, const char* pointer) {
  const json::json_pointer ptr(pointer);
  if (!value.is_object() || !value.contains(ptr)) return std::nullopt;
  const json& found = value.at(ptr);
  if (!found.is_string()) return std::nullopt;
  return found.get<std::string>();
}

// The "transcript" of the first JSON line whose "type" is "done", moved out of its line.
std::optional<json> done_line_record(std::string_view body) {
  while (!body.empty()) {
    const auto end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto value = parse_reply_json(line);
    if (!value) continue;
    const json* type = member(*value, "type");
    if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "done") continue;
    const auto transcript = value->find("transcript");
    if (transcript == value->end()) return std::nullopt;
    return std::move(*transcript);
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

std::optional<json> parse_reply_json(std::string_view text) {
  if (!json_depth_within(text)) return std::nullopt;
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Result<std::string> reply_text(const HttpReply& reply) {
  if (reply.body_error) {
    if (reply.head.is_success()) return fail(*reply.body_error);
    return std::string();
  }
  const std::string* content_type = reply.head.header("Content-Type");
  return decode_reply_text(reply.body, content_type != nullptr ? *content_type : std::string_view());
}

}  // namespace detail

Result<json> OrvitDesktopApiClient::read_json_response(const HttpReply& reply) {
  auto text = detail::reply_text(reply);
  if (!text) return fail(std::move(text.error()));
  if (!reply.head.is_success()) return fail(detail::refusal(reply.status(), *text));
  if (text::trim(*text).empty()) return json{{"ok", true}};
  auto value = parse_reply_json(*text);
  if (!value) return fail("Unexpected server response format", ErrorKind::kParse);
  return std::move(*value);
}

Result<TranscriptRecord> OrvitDesktopApiClient::parse_transcript_record(const HttpReply& reply,
                                                                        std::string_view fallback_title) {
  if (reply.body_error) return fail(*reply.body_error);
  auto text = detail::reply_text(reply);
  if (!text) return fail(std::move(text.error()));
  if (!reply.head.is_success()) return fail(detail::refusal(reply.status(), *text));

  std::optional<json> record;
  if (auto whole = parse_reply_json(*text)) {
    record = detail::unwrap(std::move(*whole), "transcript");
  } else {
    record = done_line_record(*text);
  }
  if (!record) return fail("Missing transcript record in server response", ErrorKind::kParse);
  const json* id = member(*record, "id");
  if (id == nullptr || !id->is_string()) return fail("Missing transcript ID", ErrorKind::kParse);

  TranscriptRecord out;
  out.id = id->get<std::string>();
  const json* title = member(*record, "title");
  out.title = title != nullptr && title->is_string() ? title->get<std::string>() : std::string(fallback_title);
  if (const json* body = member(*record, "text"); body != nullptr && body->is_string()) {
    out.preview = std::string(text::take_chars(body->get_ref<const std::string&>(), kPreviewChars));
  }
  return out;
}

Result<AuthSession> OrvitDesktopApiClient::parse_auth_session_response(const HttpReply& reply) {
  auto text = detail::reply_text(reply);
  if (!text) return fail(std::move(text.error()));
  if (!reply.head.is_success()) return fail(detail::refusal(reply.status(), *text));
  const json value = parse_reply_json(*text).value_or(json());
  if (const json* mfa = member(value, "mfaRequired"); mfa != nullptr && mfa->is_boolean() && mfa->get<bool>()) {
    return fail(
        "Two-factor authentication is enabled on this account. Click 'Continue with Browser / Google' above to "
        "authorize Orvit Desktop.");
  }
  const json* token = member(value, "sessionToken");
  if (token == nullptr) token = member(value, "token");
  if (token == nullptr || !token->is_string()) {
    return fail("Server response did not include a session token", ErrorKind::kParse);
  }
  AuthSession session;
  session.session_token = token->get<std::string>();
  session.email = text_at(value, "/user/email");
  session.name = text_at(value, "/user/name");
  if (const json* org = member(value, "activeOrgId"); org != nullptr && org->is_string()) {
    session.active_org_id = org->get<std::string>();
  }
  return session;
}

Result<DictationResponse> DictationResponse::parse(std::string_view body) {
  auto value = parse_json_strict(body);
  if (!value || !value->is_object()) return fail("Invalid dictation reply", ErrorKind::kParse);
  const json& v = *value;
  auto ok = json_field::boolean(v, "ok");
  auto text = json_field::string(v, "text");
  auto raw_text = json_field::string(v, "rawText");
  auto duration = json_field::number(v, "durationSeconds");
  auto terms = json_field::u64(v, "glossaryTermsApplied");
  auto transcript_id = json_field::nullable_string(v, "transcriptId");
  if (!ok || !*ok || !text || !*text || !raw_text || !duration || !terms || !transcript_id) {
    return fail("Invalid dictation reply", ErrorKind::kParse);
  }
  DictationResponse out;
  out.ok = **ok;
  out.text = std::move(**text);
  out.raw_text = raw_text->value_or(std::string());
  out.duration_seconds = duration->value_or(0.0);
  out.glossary_terms_applied = terms->value_or(0);
  out.transcript_id = std::move(*transcript_id);
  return out;
}

}  // namespace orvit::cloud
