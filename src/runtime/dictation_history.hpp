#pragma once
// The dictation history file "dictation_history.json": the newest dictations, newest first, at most 100 kept.
// The runtime holds the list in its mutable state and saves it under the state mutex; nothing here locks.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace orvit {

// One finished dictation.
struct DictationHistoryEntry {
  std::string id;                         // "id": "dct_" and 10 lowercase hexadecimal digits
  std::string text;                       // "text": the dictated text as the cloud returned it
  double duration_seconds = 0;            // "durationSeconds"
  std::string context_hint;               // "contextHint": "general", "code", "email", "chat" or "document"
  std::optional<std::string> target_app;  // "targetApp": the frontmost application, when known
  std::string created_at;                 // "createdAt": RFC 3339 UTC

  bool operator==(const DictationHistoryEntry&) const = default;
};

// The most entries the file (and the in-memory list) ever holds.
inline constexpr std::size_t kMaxDictationHistoryEntries = 100;

// The six keys in the file's order, "targetApp" as null when absent.
ordered_json to_json(const DictationHistoryEntry& entry);

// Reads "dictation_history.json" in `dir`, entries in file order (the count is not checked). Never fails: a
// missing, unreadable or malformed file (not a JSON array, any entry not an object, missing a required key or
// holding a wrong type) gives an empty list; there is no partial result. Blocking file I/O (small).
std::vector<DictationHistoryEntry> load_dictation_history(const std::filesystem::path& dir);

// Writes the first 100 entries of `entries` to "dictation_history.json" in `dir` (created with its parents)
// atomically, as DesktopConfig::save_to_dir does with the temporary "dictation_history.{uuid}.tmp". Blocking.
Status save_dictation_history(const std::filesystem::path& dir, const std::vector<DictationHistoryEntry>& entries);

}  // namespace orvit
