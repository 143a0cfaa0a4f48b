#include "localui/import_endpoint.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "cloud/api_client.hpp"
#include "common/async_runtime.hpp"
#include "common/text.hpp"
#include "localui/auth.hpp"
#include "localui/endpoint_support.hpp"
#include "localui/http/multipart_reader.hpp"
#include "meetings/upload_rules.hpp"
#include "runtime/cached_workspace.hpp"

namespace orvit::localui {

namespace {

// File bytes gather up to this size before one write on the blocking pool.
constexpr std::size_t kStagingBatchBytes = 1024 * 1024;

enum class PartRole { kNone, kFile, kTitle, kSkipped };

PartRole role_of(const MultipartPartHead& head) {
  if (head.name == "audio" || head.name == "file") return PartRole::kFile;
  if (head.name == "title") return PartRole::kTitle;
  return PartRole::kSkipped;
}

// The state of one reading.
class PartsReader {
 public:
  PartsReader(const DesktopRuntime& runtime, const LocalRequest& request, std::string boundary)
      : runtime_(runtime), request_(request), reader_(std::move(boundary)) {}

  asio::awaitable<ImportParts> run() {
    // An if chain, not a switch: g++ 12 miscompiled co_await and co_return inside the cases of a switch here.
    for (;;) {
      const auto kind = reader_.next();
      bool go_on = true;
      if (kind == MultipartReader::Kind::kNeedMore) {
        go_on = co_await feed();
      } else if (kind == MultipartReader::Kind::kPartBegin) {
        go_on = co_await begin_part();
      } else if (kind == MultipartReader::Kind::kData) {
        go_on = co_await take_data(reader_.data());
      } else if (kind == MultipartReader::Kind::kPartEnd) {
        go_on = co_await end_part();
      } else if (kind == MultipartReader::Kind::kError) {
        co_return broken();
      } else {
        co_await drain();  // kDone: an epilogue may follow; the body is read to its end all the same
        go_on = false;
      }
      if (!go_on) co_return std::move(out_);
    }
  }

 private:
  // The body broke off: inside a file part that is a failed read; elsewhere the parts so far count.
  ImportParts broken() {
    if (role_ == PartRole::kFile) {
      out_.file.reset();
      out_.refusal = json_err(400, "Failed reading selected file");
    }
    return std::move(out_);
  }

  // Reads and drops what follows the closing delimiter.
  asio::awaitable<void> drain() {
    for (;;) {
      auto piece = co_await request_.body_reader->read_some();
      if (!piece || !*piece) co_return;
    }
  }

  asio::awaitable<bool> feed() {
    auto piece = co_await request_.body_reader->read_some();
    if (!piece) {
      if (piece.error().kind() == ErrorKind::kCancelled) {
        out_.file.reset();
        out_.client_gone = true;
        co_return false;
      }
      out_ = broken();
      co_return false;
    }
    if (*piece) {
      reader_.feed(**piece);
    } else {
      reader_.end_of_input();
    }
    co_return true;
  }

  asio::awaitable<bool> begin_part() {
    const MultipartPartHead& head = reader_.head();
    role_ = role_of(head);
    if (role_ == PartRole::kTitle) {
      title_bytes_.clear();
      title_readable_ = true;
    }
    if (role_ != PartRole::kFile) co_return true;
    // The part before is replaced: its file goes at once, so no earlier file outlives the request.
    out_.file.reset();
    const std::string cleaned = clean_import_file_name(head.file_name.value_or("imported.wav"));
    std::optional<StagedImportFile> staged;
    auto create = [&cleaned, &staged] {
      std::error_code ec;
      const auto temp_dir = std::filesystem::temp_directory_path(ec);
      if (ec) return;
      auto made = StagedImportFile::create(temp_dir, cleaned);
      if (made) staged.emplace(std::move(*made));
    };
    co_await run_blocking(runtime_.runtime->blocking_pool(), create);
    if (!staged) co_return fail_staging();
    out_.file = std::move(staged);
    co_return true;
  }

  asio::awaitable<bool> take_data(std::string_view data) {
    if (role_ == PartRole::kFile) {
      batch_.append(data);
      if (batch_.size() >= kStagingBatchBytes) co_return co_await write_batch();
    } else if (role_ == PartRole::kTitle && title_readable_) {
      if (title_bytes_.size() + data.size() > kMaxImportTextPartBytes) {
        title_readable_ = false;
        title_bytes_.clear();
      } else {
        title_bytes_.append(data);
      }
    }
    co_return true;
  }

  asio::awaitable<bool> end_part() {
    if (role_ == PartRole::kFile) {
      if (!co_await write_batch()) co_return false;
      auto close = [this] { out_.file->close(); };
      co_await run_blocking(runtime_.runtime->blocking_pool(), close);
    } else if (role_ == PartRole::kTitle && title_readable_) {
      const std::string text = decode_import_text_part(title_bytes_, reader_.head().content_type);
      const std::string_view trimmed = text::trim(text);
      if (!trimmed.empty()) out_.title = std::string(trimmed);
    }
    role_ = PartRole::kNone;
    co_return true;
  }

  asio::awaitable<bool> write_batch() {
    if (batch_.empty()) co_return true;
    auto write = [this] { return out_.file->write(batch_); };
    const auto written = co_await run_blocking(runtime_.runtime->blocking_pool(), write);
    batch_.clear();
    if (!written) co_return fail_staging();
    co_return true;
  }

  bool fail_staging() {
    out_.file.reset();
    out_.refusal = json_err(500, "Failed staging file");
    return false;
  }

  const DesktopRuntime& runtime_;
  const LocalRequest& request_;
  MultipartReader reader_;
  ImportParts out_;
  PartRole role_ = PartRole::kNone;
  std::string batch_;
  std::string title_bytes_;
  bool title_readable_ = true;
};

// Reports an import's progress under its title, whatever else shows progress meanwhile (the last writer wins).
cloud::UploadProgress import_progress(DesktopRuntime runtime, std::string title) {
  return [runtime = std::move(runtime), title = std::move(title)](std::uint64_t done, std::uint64_t total) {
    const UploadProgressView view{true, title, upload_progress_percent(done, total)};
    runtime.state->with([&](RuntimeMutableState& s) { s.upload_progress = view; });
    runtime.sync_overlay_windows_and_broadcast();
  };
}

// An upload failure's answer, with the error's outermost message. The file steps of the upload name the staged
// file's path: the log keeps it, the page is told only that the file could not be read.
HttpResponse upload_failure_answer(const Error& error, const std::filesystem::path& staged) {
  spdlog::warn("File import failed: {}", error.full_chain());
  if (text::contains(error.message(), staged.parent_path().string())) {
    return json_err(502, "Failed reading selected file");
  }
  return error_answer(502, error);
}

}  // namespace

asio::awaitable<HttpResponse> handle_upload_file(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const auto settings = cloud_settings_of(runtime);
  if (!settings.bearer) co_return json_err(401, "Sign in to Orvit Desktop first");
  // Read with the settings: a sign-out or a server change during the (possibly long) upload makes the reload's
  // answer stale, and it is then not stored.
  const auto generation = session_generation_for(runtime, settings);
  ImportParts parts = co_await read_import_parts(runtime, request);
  if (parts.client_gone) co_return HttpResponse::empty(400);  // nobody reads it
  if (parts.refusal) co_return std::move(*parts.refusal);
  if (!parts.file) co_return json_err(400, "Select an audio or video file");

  runtime.state->with([](RuntimeMutableState& s) { s.upload_banner_dismissed = false; });
  const ImportCleanupGuard guard(runtime, std::move(*parts.file));
  const std::filesystem::path staged = guard.upload_source().path;
  auto record = co_await runtime.api->upload_meeting_file(settings, guard.upload_source(), parts.title,
                                                          "Desktop Import", import_progress(runtime, parts.title));
  runtime.state->with([](RuntimeMutableState& s) { s.upload_progress = UploadProgressView{}; });
  if (!record) {
    runtime.sync_overlay_windows_and_broadcast();
    co_return upload_failure_answer(record.error(), staged);
  }
  if (auto workspace = co_await runtime.api->fetch_workspace_bootstrap(settings)) {
    store_workspace(runtime, generation, std::move(*workspace));
  }
  runtime.sync_overlay_windows_and_broadcast();
  co_return HttpResponse::json_value(json{{"ok", true}, {"title", record->title}, {"transcriptId", record->id}});
}

asio::awaitable<ImportParts> read_import_parts(const DesktopRuntime& runtime, const LocalRequest& request) {
  const auto boundary = multipart_boundary(request.content_type);
  if (!boundary || !request.body_reader) co_return ImportParts{};
  PartsReader reader(runtime, request, *boundary);
  co_return co_await reader.run();
}

}  // namespace orvit::localui
