#pragma once
// The metadata of one spool session, "{id}.meta.json": one JSON object of 16 keys in a fixed order,
// two-space indented, no final line feed, every key always written (absent optional values as null). A 17th key,
// "lastFailureClass", follows them only once an upload has failed; readers that do not know it ignore it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"

namespace orvit {

enum class SpoolStatus {
  kRecording,      // "recording": being captured into the WAV
  kPendingUpload,  // "pending_upload": capture ended, the WAV waits for upload
  kUploaded,       // "uploaded": the service holds it; only the metadata file remains
};

std::string_view spool_status_name(SpoolStatus status);
std::optional<SpoolStatus> parse_spool_status(std::string_view text);

struct SpoolSessionMeta {
  std::string session_id;     // "mtg_" + 12 lowercase hex digits; also the file stem
  std::string title;          // as given at start, later patched
  std::string provider_name;  // conferencing provider or application
  std::string created_at;     // RFC 3339 UTC; sessions are ordered by this text, byte by byte
  std::string updated_at;     // RFC 3339 UTC of the last change
  std::uint32_t sample_rate_hz = 16'000;
  std::uint16_t channels = 2;
  SpoolStatus status = SpoolStatus::kRecording;
  std::uint32_t retry_count = 0;                    // failed upload attempts so far
  std::optional<std::string> last_error;            // already cleaned for display
  std::optional<std::string> remote_transcript_id;  // the cloud transcript this session became
  std::string live_notes;                           // notes typed during the meeting
  std::optional<std::string> staged_upload_id;      // streaming backup upload holding part of the WAV
  std::uint64_t staged_byte_cursor = 0;             // bytes of the WAV that upload holds
  std::uint64_t staged_chunk_index = 0;             // index of its next chunk
  std::uint64_t audio_gap_ms = 0;                   // audio that could not be saved, written as silence
  // The kind of the last upload failure: "auth", "quota", "http", "transport" or "io"; none before the first
  // failure, after a new sign-in cleared it, and in records of older versions.
  std::optional<std::string> last_failure_class;

  bool operator==(const SpoolSessionMeta&) const = default;
};

// Whether `id` has the one form of a spool session id: "mtg_" followed by 12 lowercase hexadecimal digits. Only
// such an id ever names a spool file; check ids from outside the program with this before anything else.
bool is_spool_session_id(std::string_view id);

// The record with its keys in file order.
ordered_json spool_meta_to_ordered_json(const SpoolSessionMeta& meta);
// The same keys in a generic value (keys come out sorted), for the state snapshot's pending list.
json spool_meta_to_json(const SpoolSessionMeta& meta);
// The exact file text.
std::string spool_meta_file_text(const SpoolSessionMeta& meta);

// Strict reading: the first nine keys are required; the others default to null, "" or 0 and the four
// optional strings also accept null; unknown keys are ignored; a duplicate key, a wrong JSON type, a number
// outside its width or an unknown status fails with ErrorKind::kParse.
Result<SpoolSessionMeta> parse_spool_meta(std::string_view text);

// Far above any real metadata file (live notes included); a larger file is not the spool's and is not read.
inline constexpr std::uint64_t kSpoolMetaMaxBytes = 16 * 1024 * 1024;

// A look at a metadata file's text without parsing it: true when it holds the status "uploaded" as this program
// writes it. False says nothing (another spelling may still parse as uploaded).
bool spool_meta_text_says_uploaded(std::string_view text);

}  // namespace orvit
