#include "localui/export_endpoints.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cloud/api_client.hpp"
#include "cloud/error_text.hpp"
#include "common/async_runtime.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "localui/auth.hpp"
#include "localui/endpoint_support.hpp"
#include "localui/export_files.hpp"
#include "localui/export_formats.hpp"
#include "localui/local_audio.hpp"
#include "localui/transcript_ids.hpp"

namespace orvit::localui {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAudioDisabled = "Audio export is disabled under workspace Zero-Audio-Persist policy.";
constexpr std::string_view kAudioNotFound = "Stored audio not found for this meeting";
constexpr std::string_view kNotSynced = "Meeting transcript is not yet synced";
// Cloud pieces gather up to this size before one write on the blocking pool.
constexpr std::size_t kWriteBatchBytes = 256 * 1024;

// Which workspace a request addresses.
struct WorkspaceChoice {
  std::optional<std::string> org_id;
  bool skip = false;
};

bool skip_flag(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string_view v = text::trim(*value);
  return v == "1" || v == "true" || v == "yes";
}

WorkspaceChoice choose_workspace(const LocalRequest& request, bool read_body) {
  const TokenQuery query = request.token_query.value_or(TokenQuery{});
  WorkspaceChoice choice;
  if (read_body) {
    const auto& body = request.export_payload;
    std::optional<std::string> org = body && body->orgId ? body->orgId : query.orgId;
    if (org && !text::trim(*org).empty()) choice.org_id = std::string(text::trim(*org));
    choice.skip = (body && body->skipOrg.value_or(false)) || skip_flag(query.skipOrg);
  } else {
    choice.org_id = query.orgId;
    choice.skip = skip_flag(query.skipOrg);
  }
  if (choice.org_id && is_personal_org(*choice.org_id)) choice.skip = true;
  return choice;
}

// The policy check of the audio routes, made only when the workspace is not skipped; the active workspace counts
// when a local meeting id names no organization.
bool audio_policy_forbids(const DesktopRuntime& runtime, const WorkspaceChoice& choice, std::string_view path_id) {
  return !choice.skip && is_org_zero_audio_persist_desktop(runtime, choice.org_id, is_local_meeting_id(path_id));
}

asio::awaitable<MeetingAudioLookup> lookup_audio(const DesktopRuntime& runtime, const std::string& path_id) {
  auto lookup = [&runtime, &path_id] { return find_meeting_audio(runtime, path_id); };
  co_return co_await run_blocking(runtime.runtime->blocking_pool(), lookup);
}

asio::awaitable<std::optional<std::string>> resolve_id(const DesktopRuntime& runtime, const std::string& path_id) {
  auto resolve = [&runtime, &path_id] { return resolve_effective_transcript_id(runtime, path_id); };
  co_return co_await run_blocking(runtime.runtime->blocking_pool(), resolve);
}

// Before a local recording leaves as an export: the cloud record of a signed-in meeting may forbid its audio. A
// failed fetch forbids nothing.
asio::awaitable<bool> transcript_forbids_audio(const DesktopRuntime& runtime, const std::string& effective_id,
                                               bool skip) {
  const auto settings = cloud_settings_of(runtime, skip);
  if (is_local_meeting_id(effective_id) || !settings.bearer) co_return false;
  auto record = co_await runtime.api->get_transcript(settings, effective_id);
  if (!record || !record->is_object()) co_return false;
  const auto zero = record->find("zeroAudioPersist");
  if (zero != record->end() && zero->is_boolean() && zero->get<bool>()) co_return true;
  co_return is_org_zero_audio_persist_desktop(runtime, string_member(*record, "orgId"), false);
}

// The cloud statuses a passed-through audio answer may carry.
bool is_passed_audio_status(int status) { return status == 200 || status == 206 || status == 416; }
// How much of a refused audio answer is read for its message.
constexpr std::size_t kRefusalTextBytes = 64 * 1024;

// The cloud status of an export passed through or saved: it asks for no range, so only 200 holds the whole export.
bool is_passed_export_status(int status) { return status == 200; }

// The 502 for a cloud answer whose status holds no export or audio: the cloud's cleaned words.
asio::awaitable<HttpResponse> refused_cloud_status(int cloud_status, cloud::BodyStream& body) {
  auto text = co_await body.read_all(kRefusalTextBytes);
  const auto status = static_cast<std::uint16_t>(std::clamp(cloud_status, 0, 999));
  co_return json_err(502, api_client::clean_http_error_message(status, text ? *text : std::string()));
}

HttpResponse no_store(HttpResponse res) {
  res.headers.emplace_back("Cache-Control", "no-store");
  return res;
}

std::string with_reason(std::string_view sentence, const Error& error) {
  return std::string(sentence) + ": " + error.message();
}

// The messages of one kind of save.
struct SaveWording {
  std::string_view stream;    // 502
  std::string_view write;     // 500
  std::string_view finalize;  // 500
  std::string_view default_name;
  bool empty_is_error = false;  // audio: 502 "Downloaded audio export was empty"
};

HttpResponse save_record(std::uint64_t bytes, const fs::path& saved, std::string_view default_name) {
  std::string name = saved.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) name = std::string(default_name);
  return HttpResponse::json_value(json{
      {"bytesWritten", bytes}, {"filename", name}, {"ok", true}, {"savedPath", text::to_valid_utf8(saved.string())}});
}

std::optional<std::uint64_t> statvfs_free_bytes(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// What bounds one save: the most bytes, the instant it must be done by, and the free space.
struct SaveBounds {
  std::uint64_t max_bytes = 0;
  std::chrono::steady_clock::time_point deadline;
  std::function<std::optional<std::uint64_t>(const fs::path&)> free_bytes;
};

// Writes a cloud body into a new temporary export file and publishes it under the stem and extension.
asio::awaitable<HttpResponse> save_cloud_body(const DesktopRuntime& runtime, const fs::path& folder,
                                              const std::string& stem, const std::string& extension,
                                              cloud::ExportDownload reply, SaveWording wording, SaveBounds bounds) {
  using namespace asio::experimental::awaitable_operators;
  if (!is_passed_export_status(reply.status)) co_return co_await refused_cloud_status(reply.status, reply.body);
  auto& pool = runtime.runtime->blocking_pool();
  if (reply.content_length) {
    if (*reply.content_length > bounds.max_bytes) co_return json_err(502, "Export too large");
    auto free_bytes = [&bounds, &folder] {
      return bounds.free_bytes ? bounds.free_bytes(folder) : statvfs_free_bytes(folder);
    };
    const auto available = co_await run_blocking(pool, free_bytes);
    if (available && *available < *reply.content_length) {
      co_return json_err(502, "Not enough free space for the export");
    }
  }
  cloud::BodyStream& body = reply.body;
  asio::steady_timer deadline(co_await asio::this_coro::executor, bounds.deadline);
  std::optional<ExportTempFile> temp;
  std::optional<Error> create_error;
  auto create = [&folder, &temp, &create_error] {
    auto made = ExportTempFile::create(folder);
    if (made) {
      temp.emplace(std::move(*made));
    } else {
      create_error = std::move(made.error());
    }
  };
  co_await run_blocking(pool, create);
  if (!temp) co_return json_err(500, with_reason("Could not create export file", *create_error));
  std::uint64_t written = 0;
  std::string batch;
  auto write_batch = [&temp, &batch] { return temp->write(batch); };
  auto discard = [&temp] { temp->discard(); };
  for (;;) {
    auto next = co_await (body.next() || deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (next.index() == 1) {
      co_await run_blocking(pool, discard);
      co_return json_err(502, "Export timed out");
    }
    auto& piece = std::get<0>(next);
    if (!piece) {
      co_await run_blocking(pool, discard);
      co_return json_err(502, with_reason(wording.stream, piece.error()));
    }
    if (*piece) batch += **piece;
    if (written + batch.size() > bounds.max_bytes) {
      co_await run_blocking(pool, discard);
      co_return json_err(502, "Export too large");
    }
    if (!batch.empty() && (!*piece || batch.size() >= kWriteBatchBytes)) {
      if (auto st = co_await run_blocking(pool, write_batch); !st) {
        co_await run_blocking(pool, discard);
        co_return json_err(500, with_reason(wording.write, st.error()));
      }
      written += batch.size();
      batch.clear();
    }
    if (!*piece) break;
  }
  if (written == 0 && wording.empty_is_error) {
    co_await run_blocking(pool, discard);
    co_return json_err(502, "Downloaded audio export was empty");
  }
  auto publish = [&temp, &stem, &extension] { return temp->publish(stem, extension); };
  auto saved = co_await run_blocking(pool, publish);
  if (!saved) co_return json_err(500, with_reason(wording.finalize, saved.error()));
  co_return save_record(written, *saved, wording.default_name);
}

// Copies a local recording into a new export file named after the stem.
asio::awaitable<HttpResponse> save_local_wav(const DesktopRuntime& runtime, const fs::path& folder,
                                             const std::string& stem, const fs::path& wav) {
  struct Outcome {
    int status = 200;
    std::string message;
    std::uint64_t bytes = 0;
    fs::path saved;
  };
  auto failed = [](int status, std::string message) {
    Outcome outcome;
    outcome.status = status;
    outcome.message = std::move(message);
    return outcome;
  };
  auto copy = [&folder, &stem, &wav, &failed]() -> Outcome {
    auto temp = ExportTempFile::create(folder);
    if (!temp) return failed(500, with_reason("Failed writing audio export", temp.error()));
    auto source = local_files::open_regular_for_reading(wav);
    if (!source) return failed(500, with_reason("Failed writing audio export", source.error()));
    auto bytes = local_files::copy_all(source->get(), temp->fd());
    if (!bytes) return failed(500, with_reason("Failed writing audio export", bytes.error()));
    if (*bytes == 0) return failed(404, "Local recording WAV is empty");
    auto saved = temp->publish(stem, "wav");
    if (!saved) return failed(500, with_reason("Failed finalizing audio export", saved.error()));
    Outcome done;
    done.bytes = *bytes;
    done.saved = std::move(*saved);
    return done;
  };
  Outcome outcome = co_await run_blocking(runtime.runtime->blocking_pool(), copy);
  if (outcome.status != 200) co_return json_err(outcome.status, outcome.message);
  co_return save_record(outcome.bytes, outcome.saved, "recording.wav");
}

// The extension a saved cloud export gets: the reply's file name's, or `fallback` when it has none (audio: also
// when it is empty, "bin" or "audio").
asio::awaitable<HttpResponse> save_audio(const DesktopRuntime& runtime, const LocalRequest& request,
                                         const WorkspaceChoice& choice, const fs::path& folder, const std::string& stem,
                                         SaveBounds bounds) {
  const std::string& path_id = *request.id;
  if (audio_policy_forbids(runtime, choice, path_id)) co_return json_err(403, kAudioDisabled);
  const auto found = co_await lookup_audio(runtime, path_id);
  if (found.local) {
    if (co_await transcript_forbids_audio(runtime, found.effective_id, choice.skip)) {
      co_return json_err(403, kAudioDisabled);
    }
    co_return co_await save_local_wav(runtime, folder, stem, found.local->path);
  }
  if (is_local_meeting_id(found.effective_id)) co_return json_err(404, kAudioNotFound);
  auto reply = co_await runtime.api->download_transcript_export(
      cloud_settings_of(runtime, choice.skip), found.effective_id, "audio", choice.org_id, choice.skip);
  if (!reply) co_return map_export_error_response(reply.error());
  const std::string extension = export_extension(reply->filename, "audio");
  co_return co_await save_cloud_body(runtime, folder, stem, extension, std::move(*reply),
                                     {"Audio download stream interrupted", "Failed writing audio export",
                                      "Failed finalizing audio export", "recording.mp3", true},
                                     std::move(bounds));
}

asio::awaitable<HttpResponse> save_transcript(const DesktopRuntime& runtime, const LocalRequest& request,
                                              const WorkspaceChoice& choice, const fs::path& folder,
                                              const std::string& stem, const std::string& format, SaveBounds bounds) {
  const auto effective = co_await resolve_id(runtime, *request.id);
  if (!effective) co_return json_err(400, kNotSynced);
  auto reply = co_await runtime.api->download_transcript_export(cloud_settings_of(runtime, choice.skip), *effective,
                                                                format, choice.org_id, choice.skip);
  if (!reply) co_return map_export_error_response(reply.error());
  const std::string extension = export_extension(reply->filename, format);
  co_return co_await save_cloud_body(
      runtime, folder, stem, extension, std::move(*reply),
      {"Export stream interrupted", "Failed writing export file", "Failed finalizing export file", "transcript.txt"},
      std::move(bounds));
}

// A cloud export of `format` passed through as a download.
HttpResponse download_answer(cloud::ExportDownload download, std::string_view format) {
  HttpResponse res;
  res.status = download.status;
  res.content_type = export_content_type(download.content_type, format);
  confine_cloud_body(res);
  res.headers.emplace_back("Content-Disposition", attachment_disposition(download.filename));
  res.body_length = download.content_length;
  res.body_source = cloud_body_source(std::move(download.body));
  return res;
}

}  // namespace

HttpResponse map_export_error_response(const Error& error) {
  const std::string& message = error.message();
  const auto status = error.kind() == ErrorKind::kHttpStatus ? error.http_status() : std::nullopt;
  if (status == 403) return json_err(403, message);
  if (status == 401) return json_err(401, message);
  if (status == 404) return json_err(404, kAudioNotFound);
  const std::string lower = text::ascii_lower(message);
  const auto has = [&lower](std::string_view word) { return text::contains(lower, word); };
  if (has("403") || has("zero_audio_persist") || has("zero-audio-persist") || has("external_export_restricted") ||
      has("forbidden")) {
    return json_err(403, message);
  }
  if (has("401") || has("unauthorized")) return json_err(401, message);
  if (has("404") || has("not found")) return json_err(404, kAudioNotFound);
  return json_err(502, message);
}

asio::awaitable<HttpResponse> handle_tx_export_save(DesktopRuntime runtime, LocalRequest request) {
  co_return co_await handle_tx_export_save_within(std::move(runtime), std::move(request), ExportSaveLimits{});
}

asio::awaitable<HttpResponse> handle_tx_export_save_within(DesktopRuntime runtime, LocalRequest request,
                                                           ExportSaveLimits limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  if (!check_ui_auth(runtime.ui_token, request.headers, query_token(request))) co_return forbidden();
  const auto& payload = request.export_payload;
  const TokenQuery query = request.token_query.value_or(TokenQuery{});
  const std::string format(
      text::trim(payload && payload->format ? *payload->format : query.format.value_or(std::string("txt"))));
  const WorkspaceChoice choice = choose_workspace(request, true);

  const fs::path folder = runtime.resolve_downloads_dir();
  auto prepare = [&folder] { return files::create_dirs(folder); };
  if (auto st = co_await run_blocking(runtime.runtime->blocking_pool(), prepare); !st) {
    co_return json_err(500, "Could not prepare Downloads directory: " + st.error().message());
  }
  const std::string title = payload && payload->title ? *payload->title : std::string();
  const std::string stem = sanitize_desktop_export_stem(title, export_fallback_stem(*request.id));
  const bool audio = text::iequals_ascii(format, "audio");
  SaveBounds bounds{audio ? limits.audio_max_bytes : limits.other_max_bytes, deadline, std::move(limits.free_bytes)};
  if (audio) co_return co_await save_audio(runtime, request, choice, folder, stem, std::move(bounds));
  co_return co_await save_transcript(runtime, request, choice, folder, stem, format, std::move(bounds));
}

asio::awaitable<HttpResponse> handle_tx_export(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, query_token(request))) co_return forbidden();
  const TokenQuery query = request.token_query.value_or(TokenQuery{});
  std::string format = query.format.value_or("txt");
  const WorkspaceChoice choice = choose_workspace(request, false);
  const std::string& path_id = *request.id;
  std::string effective;
  if (text::iequals_ascii(format, "audio")) {
    if (audio_policy_forbids(runtime, choice, path_id)) co_return json_err(403, kAudioDisabled);
    const auto found = co_await lookup_audio(runtime, path_id);
    if (found.local) {
      if (co_await transcript_forbids_audio(runtime, found.effective_id, choice.skip)) {
        co_return json_err(403, kAudioDisabled);
      }
      co_return co_await serve_local_audio_file(runtime.runtime, found.local->path,
                                                visible_range_header(request.headers),
                                                "recording-" + found.effective_id + ".wav");
    }
    if (is_local_meeting_id(found.effective_id)) co_return json_err(404, kAudioNotFound);
    effective = found.effective_id;
    format = "audio";
  } else {
    const auto resolved = co_await resolve_id(runtime, path_id);
    if (!resolved) co_return json_err(400, kNotSynced);
    effective = *resolved;
  }
  auto reply = co_await runtime.api->download_transcript_export(cloud_settings_of(runtime, choice.skip), effective,
                                                                format, choice.org_id, choice.skip);
  if (!reply) co_return map_export_error_response(reply.error());
  if (!is_passed_export_status(reply->status)) co_return co_await refused_cloud_status(reply->status, reply->body);
  co_return download_answer(std::move(*reply), format);
}

asio::awaitable<HttpResponse> handle_tx_audio(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, query_token(request))) co_return forbidden();
  const WorkspaceChoice choice = choose_workspace(request, false);
  const std::string& path_id = *request.id;
  if (audio_policy_forbids(runtime, choice, path_id)) co_return no_store(HttpResponse::empty(404));
  const auto found = co_await lookup_audio(runtime, path_id);
  const auto range = visible_range_header(request.headers);
  if (found.local) co_return co_await serve_local_audio_file(runtime.runtime, found.local->path, range, std::nullopt);
  if (is_local_meeting_id(found.effective_id)) co_return no_store(HttpResponse::empty(404));

  auto fetched = co_await runtime.api->fetch_transcript_audio(cloud_settings_of(runtime, choice.skip),
                                                              found.effective_id, choice.org_id, choice.skip, range);
  if (!fetched) co_return no_store(error_answer(502, fetched.error()));
  if (!is_passed_audio_status(fetched->status)) {
    // The page's audio element reads only these; anything else (a redirect, "no content", a protocol switch) is a
    // failed fetch, told with the cloud's cleaned words.
    co_return no_store(co_await refused_cloud_status(fetched->status, fetched->body));
  }
  HttpResponse res;
  res.status = fetched->status;
  res.content_type = audio_content_type(fetched->content_type);
  confine_cloud_body(res);
  res.headers.emplace_back("Cache-Control", "private, max-age=0, must-revalidate");
  if (fetched->content_range) res.headers.emplace_back("Content-Range", *fetched->content_range);
  res.headers.emplace_back("Accept-Ranges", fetched->accept_ranges.value_or("bytes"));
  if (fetched->status == 416) co_return res;  // the Content-Range says it all; the cloud's error page stays behind
  res.body_length = fetched->content_length;
  res.body_source = cloud_body_source(std::move(fetched->body));
  co_return res;
}

}  // namespace orvit::localui
