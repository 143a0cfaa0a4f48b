#include "audio/spool_meta.hpp"

#include <limits>

#include "common/text.hpp"

namespace orvit {

namespace {

template <class Json>
Json to_json_value(const SpoolSessionMeta& m) {
  auto nullable = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json j = Json::object();
  j["sessionId"] = m.session_id;
  j["title"] = m.title;
  j["providerName"] = m.provider_name;
  j["createdAt"] = m.created_at;
  j["updatedAt"] = m.updated_at;
  j["sampleRateHz"] = m.sample_rate_hz;
  j["channels"] = m.channels;
  j["status"] = spool_status_name(m.status);
  j["retryCount"] = m.retry_count;
  j["lastError"] = nullable(m.last_error);
  j["remoteTranscriptId"] = nullable(m.remote_transcript_id);
  j["liveNotes"] = m.live_notes;
  j["stagedUploadId"] = nullable(m.staged_upload_id);
  j["stagedByteCursor"] = m.staged_byte_cursor;
  j["stagedChunkIndex"] = m.staged_chunk_index;
  j["audioGapMs"] = m.audio_gap_ms;
  if (m.last_failure_class) j["lastFailureClass"] = *m.last_failure_class;
  return j;
}

Error missing(std::string_view key) { return Error("missing field `" + std::string(key) + "`", ErrorKind::kParse); }

Result<std::string> required_string(const json& j, std::string_view key) {
  auto v = json_field::string(j, key);
  if (!v) return fail(std::move(v.error()));
  if (!*v) return fail(missing(key));
  return std::move(**v);
}

// A whole number within `max`; absent reads as std::nullopt.
Result<std::optional<std::uint64_t>> bounded(const json& j, std::string_view key, std::uint64_t max) {
  auto v = json_field::u64(j, key);
  if (!v) return fail(std::move(v.error()));
  if (*v && **v > max) {
    return fail(Error("key \"" + std::string(key) + "\" is out of range", ErrorKind::kParse));
  }
  return *v;
}

Result<std::uint64_t> required_number(const json& j, std::string_view key, std::uint64_t max) {
  auto v = bounded(j, key, max);
  if (!v) return fail(std::move(v.error()));
  if (!*v) return fail(missing(key));
  return **v;
}

// Reads the nine required keys.
Status read_required(const json& j, SpoolSessionMeta& m) {
  constexpr std::uint64_t kU16 = std::numeric_limits<std::uint16_t>::max();
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  for (auto [key, field] : {std::pair{"sessionId", &m.session_id}, std::pair{"title", &m.title},
                            std::pair{"providerName", &m.provider_name}, std::pair{"createdAt", &m.created_at},
                            std::pair{"updatedAt", &m.updated_at}}) {
    auto v = required_string(j, key);
    if (!v) return fail(std::move(v.error()));
    *field = std::move(*v);
  }
  auto rate = required_number(j, "sampleRateHz", kU32);
  if (!rate) return fail(std::move(rate.error()));
  m.sample_rate_hz = static_cast<std::uint32_t>(*rate);
  auto channels = required_number(j, "channels", kU16);
  if (!channels) return fail(std::move(channels.error()));
  m.channels = static_cast<std::uint16_t>(*channels);
  auto status_text = required_string(j, "status");
  if (!status_text) return fail(std::move(status_text.error()));
  const auto status = parse_spool_status(*status_text);
  if (!status) return fail(Error("unknown variant `" + *status_text + "`", ErrorKind::kParse));
  m.status = *status;
  auto retry = required_number(j, "retryCount", kU32);
  if (!retry) return fail(std::move(retry.error()));
  m.retry_count = static_cast<std::uint32_t>(*retry);
  return {};
}

// Reads the optional keys.
Status read_optional(const json& j, SpoolSessionMeta& m) {
  for (auto [key, field] :
       {std::pair{"lastError", &m.last_error}, std::pair{"remoteTranscriptId", &m.remote_transcript_id},
        std::pair{"stagedUploadId", &m.staged_upload_id}, std::pair{"lastFailureClass", &m.last_failure_class}}) {
    auto v = json_field::nullable_string(j, key);
    if (!v) return fail(std::move(v.error()));
    *field = std::move(*v);
  }
  // The transcript id names a path at the cloud service: one that could name another path counts as absent.
  if (m.remote_transcript_id && !text::is_path_id(*m.remote_transcript_id)) m.remote_transcript_id.reset();
  auto notes = json_field::string(j, "liveNotes");
  if (!notes) return fail(std::move(notes.error()));
  m.live_notes = notes->value_or("");
  for (auto [key, field] :
       {std::pair{"stagedByteCursor", &m.staged_byte_cursor}, std::pair{"stagedChunkIndex", &m.staged_chunk_index},
        std::pair{"audioGapMs", &m.audio_gap_ms}}) {
    auto v = bounded(j, key, std::numeric_limits<std::uint64_t>::max());
    if (!v) return fail(std::move(v.error()));
    *field = v->value_or(0);
  }
  return {};
}

}  // namespace

std::string_view spool_status_name(SpoolStatus status) {
  switch (status) {
    case SpoolStatus::kRecording:
      return "recording";
    case SpoolStatus::kPendingUpload:
      return "pending_upload";
    case SpoolStatus::kUploaded:
      return "uploaded";
  }
  return "recording";
}

std::optional<SpoolStatus> parse_spool_status(std::string_view text) {
  for (auto s : {SpoolStatus::kRecording, SpoolStatus::kPendingUpload, SpoolStatus::kUploaded}) {
    if (spool_status_name(s) == text) return s;
  }
  return std::nullopt;
}

bool is_spool_session_id(std::string_view id) {
  constexpr std::string_view kPrefix = "mtg_";
  constexpr std::size_t kHexDigits = 12;
  if (id.size() != kPrefix.size() + kHexDigits || !id.starts_with(kPrefix)) return false;
  return id.find_first_not_of("0123456789abcdef", kPrefix.size()) == std::string_view::npos;
}

ordered_json spool_meta_to_ordered_json(const SpoolSessionMeta& meta) { return to_json_value<ordered_json>(meta); }
json spool_meta_to_json(const SpoolSessionMeta& meta) { return to_json_value<json>(meta); }
std::string spool_meta_file_text(const SpoolSessionMeta& meta) { return dump_pretty(spool_meta_to_ordered_json(meta)); }

Result<SpoolSessionMeta> parse_spool_meta(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(std::move(parsed.error()));
  if (!parsed->is_object()) return fail("invalid type: expected struct SpoolSessionMeta", ErrorKind::kParse);
  SpoolSessionMeta meta;
  if (auto st = read_required(*parsed, meta); !st) return fail(std::move(st.error()));
  if (auto st = read_optional(*parsed, meta); !st) return fail(std::move(st.error()));
  return meta;
}

bool spool_meta_text_says_uploaded(std::string_view text) {
  // Every quote inside a string value is escaped, so this text can only be the top-level key with its value.
  return text.find("\"status\": \"uploaded\"") != std::string_view::npos;
}

}  // namespace orvit
