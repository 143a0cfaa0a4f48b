// The clipboard's whole content, saved before a paste and offered again after it. The save asks the owner for its
// list of targets and then for each target in turn, on the shell's loop, within one deadline; whatever arrived by
// then is kept (a target the owner cannot give is left out). The text forms and PNG are asked for first, so that
// they are in hand when a slow owner runs out the deadline. Forms whose bytes are identical (GTK names one BMP
// three ways) are kept once and count once toward the size limit; a form that does not fit what is left of the
// limit is left out and the others are kept, so that a picture offered in several huge forms still comes back in
// the small ones. Only when no form fits at all is the text asked for alone. The restore offers every saved target
// with its data as it came (type and format), and marks it storable.

#include "native/linux/clipboard_saved.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native/linux/clipboard_loop.hpp"
#include "native/linux/shell_loop.hpp"
#include "orvit_native.h"

// One target of the saved content as its owner gave it. Targets with identical bytes share them.
struct SavedTarget {
  std::string target;
  std::string type;  // the data's type, as the owner named it (it may differ from the target)
  gint format = 8;
  std::shared_ptr<const std::vector<guchar>> data;
};

struct orvit_macos_saved_clipboard {
  std::vector<SavedTarget> targets;  // every form the owner offered that fitted the limit
  std::optional<std::string> text;   // only the text, when no form fitted
};

namespace orvit::native_linux {
namespace {

std::atomic<std::size_t> g_save_limit_bytes{16u << 20};
std::atomic<bool> g_over_limit_logged{false};

// Targets that describe the selection or act on it rather than hold its content.
bool is_meta_target(std::string_view name) {
  constexpr std::array<std::string_view, 7> kMeta{"TARGETS", "MULTIPLE",        "TIMESTAMP",       "SAVE_TARGETS",
                                                  "DELETE",  "INSERT_PROPERTY", "INSERT_SELECTION"};
  for (std::string_view meta : kMeta) {
    if (name == meta) return true;
  }
  return false;
}

// The order targets are asked in: the text forms, then PNG (small and understood by every program that takes a
// picture), then the rest as the owner listed them.
int ask_rank(std::string_view name) {
  if (name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == "COMPOUND_TEXT" ||
      name.starts_with("text/")) {
    return 0;
  }
  return name == "image/png" ? 1 : 2;
}

using SaveAnswer = LoopAnswer<std::unique_ptr<orvit_macos_saved_clipboard>>;

// One save in progress on the loop. GTK's callbacks and the deadline each hold a reference; the first to finish
// gives the answer, the rest see `done`.
struct SaveJob {
  std::shared_ptr<SaveAnswer> answer;
  std::vector<GdkAtom> pending;  // targets still to ask for, last first
  std::unique_ptr<orvit_macos_saved_clipboard> saved = std::make_unique<orvit_macos_saved_clipboard>();
  std::size_t bytes = 0;  // of distinct data kept so far
  bool left_out = false;  // a form did not fit the limit
  bool done = false;

  void finish() {
    if (done) return;
    done = true;
    if (saved->targets.empty() && !saved->text) saved.reset();
    answer->give(std::move(saved));
  }

  // The data already kept for another target with the same bytes, if any.
  std::shared_ptr<const std::vector<guchar>> kept_data(const guchar* data, std::size_t length) const {
    for (const SavedTarget& kept : saved->targets) {
      if (kept.data->size() == length && (length == 0 || std::memcmp(kept.data->data(), data, length) == 0)) {
        return kept.data;
      }
    }
    return nullptr;
  }
};
using JobRef = std::shared_ptr<SaveJob>;

void ask_next(const JobRef& job);

void on_text_only(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<JobRef> job(static_cast<JobRef*>(data));
  if ((*job)->done) return;
  if (text != nullptr) (*job)->saved->text = std::string(text);
  (*job)->finish();
}

void on_contents(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<JobRef> job_ref(static_cast<JobRef*>(data));
  SaveJob& job = **job_ref;
  if (job.done) return;
  const gint length = gtk_selection_data_get_length(selection);
  const guchar* bytes = gtk_selection_data_get_data(selection);
  if (length >= 0 && bytes != nullptr) {
    const auto size = static_cast<std::size_t>(length);
    auto kept = job.kept_data(bytes, size);
    if (!kept && job.bytes + size <= g_save_limit_bytes.load()) {
      job.bytes += size;
      kept = std::make_shared<const std::vector<guchar>>(bytes, bytes + size);
    }
    if (kept) {
      gchar* target = gdk_atom_name(gtk_selection_data_get_target(selection));
      gchar* type = gdk_atom_name(gtk_selection_data_get_data_type(selection));
      job.saved->targets.push_back(SavedTarget{target, type, gtk_selection_data_get_format(selection), kept});
      g_free(target);
      g_free(type);
    } else {
      job.left_out = true;
      if (!g_over_limit_logged.exchange(true)) {
        spdlog::info("A clipboard form too large to keep across a paste is left out; the others are put back");
      }
    }
  }
  ask_next(*job_ref);
}

void ask_next(const JobRef& job) {
  if (job->pending.empty()) {
    if (job->saved->targets.empty() && job->left_out) {
      // Nothing fitted: the text alone, as a plain-text clipboard would keep it.
      gtk_clipboard_request_text(program_clipboard(), &on_text_only, new JobRef(job));
      return;
    }
    job->finish();
    return;
  }
  const GdkAtom target = job->pending.back();
  job->pending.pop_back();
  gtk_clipboard_request_contents(program_clipboard(), target, &on_contents, new JobRef(job));
}

void on_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
  std::unique_ptr<JobRef> job(static_cast<JobRef*>(data));
  if ((*job)->done) return;
  std::vector<std::pair<int, GdkAtom>> wanted;
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    if (!is_meta_target(name)) wanted.emplace_back(ask_rank(name), atoms[i]);
    g_free(name);
  }
  std::stable_sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) (*job)->pending.push_back(it->second);
  ask_next(*job);
}

gboolean on_save_deadline(gpointer data) {
  (*static_cast<JobRef*>(data))->finish();
  return G_SOURCE_REMOVE;
}

// Shell loop only. The whole save has twice the owner's limit: the list of targets, then their contents.
void start_save(const std::shared_ptr<SaveAnswer>& answer) {
  auto job = std::make_shared<SaveJob>();
  job->answer = answer;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 2 * kOwnerAnswerLimitMs, &on_save_deadline, new JobRef(job),
      +[](gpointer data) { delete static_cast<JobRef*>(data); });
  gtk_clipboard_request_targets(program_clipboard(), &on_targets, new JobRef(job));
}

std::unique_ptr<orvit_macos_saved_clipboard> save() {
  if (!clipboard_usable()) return nullptr;
  auto answer = std::make_shared<SaveAnswer>();
  if (!queue_on_shell_loop([answer] { start_save(answer); })) return nullptr;
  auto given = answer->wait(kLoopAnswerLimit);
  return given ? std::move(*given) : nullptr;
}

void give_target(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer data) {
  const auto& saved = *static_cast<const orvit_macos_saved_clipboard*>(data);
  if (index >= saved.targets.size()) return;
  const SavedTarget& t = saved.targets[index];
  gtk_selection_data_set(selection, gdk_atom_intern(t.type.c_str(), FALSE), t.format, t.data->data(),
                         static_cast<gint>(t.data->size()));
}

// Shell loop only.
void offer(orvit_macos_saved_clipboard&& saved) {
  if (saved.targets.empty()) {
    const std::string& text = saved.text.value_or(std::string());
    gtk_clipboard_set_text(program_clipboard(), text.data(), static_cast<gint>(text.size()));
  } else {
    std::vector<GtkTargetEntry> entries;
    // The clipboard keeps the content for as long as it offers it (GTK copies the entries).
    auto* copy = new orvit_macos_saved_clipboard(std::move(saved));
    for (std::size_t i = 0; i < copy->targets.size(); ++i) {
      entries.push_back(GtkTargetEntry{const_cast<gchar*>(copy->targets[i].target.c_str()), 0, static_cast<guint>(i)});
    }
    if (!gtk_clipboard_set_with_data(
            program_clipboard(), entries.data(), static_cast<guint>(entries.size()), &give_target,
            +[](GtkClipboard*, gpointer data) { delete static_cast<orvit_macos_saved_clipboard*>(data); }, copy)) {
      delete copy;
      return;
    }
  }
  let_clipboard_be_stored();
}

bool restore(const orvit_macos_saved_clipboard& saved) {
  if (!clipboard_usable()) return false;
  auto answer = std::make_shared<LoopAnswer<bool>>();
  auto copy = std::make_shared<orvit_macos_saved_clipboard>(saved);
  const bool queued = queue_on_shell_loop([answer, copy] {
    offer(std::move(*copy));
    answer->give(true);
  });
  return queued && answer->wait(kLoopAnswerLimit).value_or(false);
}

}  // namespace

void set_clipboard_save_limit(std::size_t bytes) noexcept { g_save_limit_bytes.store(bytes); }

void store_clipboard_at_quit() noexcept {
  if (clipboard_usable()) gtk_clipboard_store(program_clipboard());
}

}  // namespace orvit::native_linux

extern "C" {

orvit_macos_saved_clipboard* orvit_macos_save_clipboard(void) noexcept {
  try {
    return orvit::native_linux::save().release();
  } catch (...) {
    return nullptr;
  }
}

bool orvit_macos_restore_clipboard(const orvit_macos_saved_clipboard* saved) noexcept {
  if (saved == nullptr) return false;
  try {
    return orvit::native_linux::restore(*saved);
  } catch (...) {
    return false;
  }
}

void orvit_macos_free_saved_clipboard(orvit_macos_saved_clipboard* saved) noexcept { delete saved; }

}  // extern "C"
