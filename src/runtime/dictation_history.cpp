#include "runtime/dictation_history.hpp"

#include <algorithm>
#include <utility>

#include "common/files.hpp"

namespace orvit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHistoryFileName = "dictation_history.json";

// A required field: present and of the right type.
template <class T>
Result<T> required(Result<std::optional<T>> field, std::string_view key) {
  if (!field) return fail(std::move(field.error()));
  if (!*field) return fail("key \"" + std::string(key) + "\" is missing", ErrorKind::kParse);
  return std::move(**field);
}

Result<DictationHistoryEntry> entry_from_json(const json& object) {
  if (!object.is_object()) return fail("history entry is not a JSON object", ErrorKind::kParse);
  auto id = required(json_field::string(object, "id"), "id");
  auto text = required(json_field::string(object, "text"), "text");
  auto duration = required(json_field::number(object, "durationSeconds"), "durationSeconds");
  auto hint = required(json_field::string(object, "contextHint"), "contextHint");
  auto target = json_field::nullable_string(object, "targetApp");
  auto created = required(json_field::string(object, "createdAt"), "createdAt");
  if (!id) return fail(std::move(id.error()));
  if (!text) return fail(std::move(text.error()));
  if (!duration) return fail(std::move(duration.error()));
  if (!hint) return fail(std::move(hint.error()));
  if (!target) return fail(std::move(target.error()));
  if (!created) return fail(std::move(created.error()));
  return DictationHistoryEntry{std::move(*id),   std::move(*text),   *duration,
                               std::move(*hint), std::move(*target), std::move(*created)};
}

}  // namespace

ordered_json to_json(const DictationHistoryEntry& entry) {
  ordered_json out = ordered_json::object();
  out["id"] = entry.id;
  out["text"] = entry.text;
  out["durationSeconds"] = entry.duration_seconds;
  out["contextHint"] = entry.context_hint;
  out["targetApp"] = entry.target_app ? ordered_json(*entry.target_app) : ordered_json(nullptr);
  out["createdAt"] = entry.created_at;
  return out;
}

std::vector<DictationHistoryEntry> load_dictation_history(const fs::path& dir) {
  auto text = files::read_own_file(dir / kHistoryFileName);
  if (!text) return {};
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<DictationHistoryEntry> entries;
  entries.reserve(parsed->size());
  for (const auto& item : *parsed) {
    auto entry = entry_from_json(item);
    if (!entry) return {};
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Status save_dictation_history(const fs::path& dir, const std::vector<DictationHistoryEntry>& entries) {
  if (auto st = files::create_dirs(dir); !st) return st;
  ordered_json array = ordered_json::array();
  const std::size_t count = std::min(entries.size(), kMaxDictationHistoryEntries);
  for (std::size_t i = 0; i < count; ++i) array.push_back(to_json(entries[i]));
  return files::replace_atomically(dir / kHistoryFileName, dump_pretty(array), "dictation_history");
}

}  // namespace orvit
