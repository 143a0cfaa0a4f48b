#include "dictation/transcribe_task.hpp"

#include <algorithm>

#include "cloud/cloud_settings.hpp"
#include "common/async_runtime.hpp"
#include "common/error_text.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "dictation/dictation_pills.hpp"
#include "dictation/injector.hpp"
#include "dictation/pill_display.hpp"
#include "native/core/platform_services.hpp"
#include "native/core/shell_cmd.hpp"

namespace orvit::dictation {
namespace {

namespace native = platform::macos_imp;

void hide_pill_and_sync(const DesktopRuntime& rt, std::optional<std::string> error_status) {
  rt.state->with([&](RuntimeMutableState& s) {
    s.pill.visible = false;
    if (error_status) s.status_banner = StatusBannerMsg{std::move(*error_status), true};
  });
  rt.sync_overlay_windows_and_broadcast();
}

// Pastes, copies or (sandbox) does neither; whether the text counts as pasted.
asio::awaitable<bool> deliver(const DesktopRuntime& rt, const TranscribeJob& job, const std::string& text) {
  if (job.sandbox_only) co_return true;
  if (job.config.auto_inject_text) {
    auto pasted = co_await injector::inject_text_preserving_clipboard(rt.runtime, text);
    co_return pasted.value_or(false);
  }
  co_await run_blocking(rt.runtime->blocking_pool(), [&] { (void)native::write_clipboard_text(text); });
  co_return false;
}

// Adds the entry first in the history, keeps 100 and saves the list (a failure keeps it in memory only). The file
// is written under the state mutex, so concurrent dictations save in the order they entered the list; that runs on
// the blocking pool.
asio::awaitable<void> record(const DesktopRuntime& rt, DictationHistoryEntry entry) {
  co_await run_blocking(rt.runtime->blocking_pool(), [&] {
    rt.state->with([&](RuntimeMutableState& s) {
      auto& history = s.dictation_history;
      history.insert(history.begin(), std::move(entry));
      if (history.size() > kMaxDictationHistoryEntries) history.resize(kMaxDictationHistoryEntries);
      if (auto saved = save_dictation_history(rt.data_dir, history); !saved) {
        spdlog::warn("dictation history not saved: {}", saved.error().full_chain());
      }
    });
  });
}

}  // namespace

std::string new_dictation_id() { return "dct_" + uuid::v4_simple().substr(0, 10); }

asio::awaitable<void> dictation_transcribe_task(DesktopRuntime rt, TranscribeJob job) {
  cloud::CloudSettings settings = cloud::cloud_settings_from(job.config);
  auto reply = co_await rt.api->transcribe_dictation(std::move(settings), std::move(job.wav), job.context_hint);
  if (!reply) {
    hide_pill_and_sync(rt, "Dictation error: " + sanitize_error_string(reply.error().message()));
    co_return;
  }
  const std::string text(text::trim(reply->text));
  if (text.empty()) {
    hide_pill_and_sync(rt, std::nullopt);
    co_return;
  }
  // Hidden before the paste, so the panel is not in the way of the text going in.
  native::dispatch_shell_cmd({native::ShellCmd::SetPillVisible{false, 356, 60}});
  const bool pasted = co_await deliver(rt, job, text);

  DictationHistoryEntry entry{new_dictation_id(), text,           reply->duration_seconds,
                              job.context_hint,   job.target_app, timefmt::rfc3339_utc(rt.wall_clock())};
  co_await record(rt, std::move(entry));
  const std::uint64_t generation =
      show_pill(rt, done_pill(pasted ? pasted_label(reply->duration_seconds) : std::string(kCopiedLabel)));
  rt.events->send("dictation",
                  dump_compact(json{{"pasted", pasted}, {"sandboxOnly", job.sandbox_only}, {"text", text}}));
  rt.sync_overlay_windows_and_broadcast();
  hide_pill_later(rt, pasted ? kPastedShown : kCopiedShown, generation);
}

}  // namespace orvit::dictation
