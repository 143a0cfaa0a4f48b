#include "meetings/spool_tasks.hpp"

#include <spdlog/spdlog.h>

#include <map>
#include <set>

#include "meetings/upload_rules.hpp"

namespace orvit {

namespace asio = boost::asio;

namespace {

using MarkList = std::map<std::string, std::string>;

// Tries each remembered mark again; returns the ids whose mark now holds. Blocking.
std::vector<std::string> retry_marks(const CrashSafeAudioSpool& spool, const MarkList& marks) {
  std::vector<std::string> marked;
  for (const auto& [id, transcript_id] : marks) {
    if (spool.mark_uploaded(id, transcript_id)) marked.push_back(id);
  }
  return marked;
}

}  // namespace

asio::awaitable<std::vector<SpoolSessionMeta>> list_pending_sessions(const DesktopRuntime& runtime) {
  const MarkList marks = runtime.state->with([](const RuntimeMutableState& s) { return s.unmarked_uploads; });
  CrashSafeAudioSpool spool = runtime.spool;
  auto mark_and_list = [spool, marks] {
    auto done = retry_marks(spool, marks);
    return std::pair{std::move(done), spool.recover_and_list_pending()};
  };
  auto [marked, listed] = co_await on_blocking_pool(runtime, mark_and_list);
  const MarkList still_unmarked = runtime.state->with([&](RuntimeMutableState& s) {
    for (const auto& id : marked) s.unmarked_uploads.erase(id);
    return s.unmarked_uploads;
  });
  std::erase_if(listed, [&](const SpoolSessionMeta& m) { return still_unmarked.contains(m.session_id); });
  co_return listed;
}

asio::awaitable<void> mark_session_uploaded(const DesktopRuntime& runtime, std::string session_id,
                                            std::string transcript_id) {
  CrashSafeAudioSpool spool = runtime.spool;
  auto mark = [spool, session_id, transcript_id] { return spool.mark_uploaded(session_id, transcript_id); };
  auto marked = co_await on_blocking_pool(runtime, mark);
  if (marked) co_return;
  spdlog::warn("Uploaded recording not marked in the spool; trying again at the next listing: {}",
               marked.error().full_chain());
  runtime.state->with([&](RuntimeMutableState& s) { s.unmarked_uploads[session_id] = transcript_id; });
}

asio::awaitable<void> clear_credential_refusals(const DesktopRuntime& runtime) {
  // The session being uploaded, and those the cloud holds already, are left to their own task.
  const auto skipped = runtime.state->with([](const RuntimeMutableState& s) {
    std::set<std::string> ids;
    for (const auto& [id, transcript_id] : s.unmarked_uploads) ids.insert(id);
    if (s.uploading_session_id) ids.insert(*s.uploading_session_id);
    return ids;
  });
  CrashSafeAudioSpool spool = runtime.spool;
  auto clear = [spool, skipped] {
    for (SpoolSessionMeta& meta : spool.recover_and_list_pending()) {
      if (skipped.contains(meta.session_id) || !clear_credential_refusal(meta)) continue;
      if (auto written = spool.write_meta(meta); !written) {
        spdlog::warn("Refused recording not reset for retry: {}", written.error().full_chain());
      }
    }
  };
  co_await on_blocking_pool(runtime, clear);
}

asio::awaitable<std::vector<SpoolSessionMeta>> refresh_pending_spool(const DesktopRuntime& runtime) {
  auto listed = co_await list_pending_sessions(runtime);
  runtime.state->with([&](RuntimeMutableState& s) { s.pending_spool = listed; });
  co_return listed;
}

}  // namespace orvit
