#include "cloud/curl_bridge.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cloud/upload_file.hpp"
#include "common/text.hpp"
#include "common/version.hpp"

namespace orvit::cloud {

namespace {

using Clock = std::chrono::steady_clock;

// curl_multi_poll has no endless wait; this one ends after about 24 days, which for an idle program is never.
constexpr int kWaitWithoutTimeoutMs = std::numeric_limits<int>::max();
// How often the thread looks for commands when curl could not make its wake-up pipe (no descriptor was free when
// the engine was made): nothing can interrupt its sleep then, so it must not sleep for long.
constexpr int kWaitWithoutWakeupMs = 100;

// The buffer a file body passes through: curl's default of 64 KiB takes a 1 MiB upload chunk in 16 rounds of
// wait, read and send, which cost more than the copying itself; at 512 KiB (half the largest chunk, so what an
// upload holds stays below one chunk) it takes 2. A smaller body gets a buffer of its own size.
constexpr std::uint64_t kMinFileBodyBuffer = 64 * 1024;
constexpr std::uint64_t kMaxFileBodyBuffer = 512 * 1024;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// One transfer. Owned by the bridge thread once queued; curl's callbacks receive a pointer to it.
struct Transfer {
  TransferId id = 0;
  std::string method;
  EasyPtr easy;
  SlistPtr header_list;
  MimePtr mime;
  std::string body;
  std::shared_ptr<TransferSink> sink;
  // The header block being received; a new status line starts a new block (1xx interim replies come first).
  int block_status = 0;
  HttpHeaders block_headers;
  bool head_done = false;
  std::optional<std::chrono::milliseconds> read_timeout;
  Clock::time_point started;
  Clock::time_point last_activity;
  bool paused = false;
  bool in_multi = false;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // A body streamed from a file (HttpRequest::body_file): its descriptor, range and what was read of it.
  int body_fd = -1;
  std::uint64_t body_offset = 0;
  std::uint64_t body_length = 0;
  std::uint64_t body_read = 0;
  std::optional<Error> body_error;

  ~Transfer() {
    if (body_fd >= 0) ::close(body_fd);
  }
};

// curl asks for the next piece of a file body; pieces come from positioned reads, so a rewind is only a number.
std::size_t on_body_file_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::uint64_t left = t.body_length - t.body_read;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size * count));
  if (want == 0) return 0;
  for (;;) {
    const ssize_t n = ::pread(t.body_fd, buffer, want, static_cast<off_t>(t.body_offset + t.body_read));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t.body_error = n < 0 ? errno_error("Failed reading the request body file", errno)
                           : Error("The request body file ended early", ErrorKind::kIo);
      return CURL_READFUNC_ABORT;
    }
    t.body_read += static_cast<std::uint64_t>(n);
    t.last_activity = Clock::now();
    return static_cast<std::size_t>(n);
  }
}

int on_body_file_seek(void* user, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t.body_length) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  t.body_read = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Opens the file of a streamed body (as UploadFile::open: regular files only, a FIFO cannot hang the open) and sets
// the upload up.
Status set_body_file(Transfer& t, const HttpRequest& request) {
  const FileBodyRange& range = *request.body_file;
  auto file = detail::UploadFile::open(range.path, range.pinned);
  if (!file) return fail(std::move(file.error()));
  t.body_fd = file->release();
  t.body_offset = range.offset;
  t.body_length = range.length;
  CURL* e = t.easy.get();
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(range.length));
  const auto buffer_bytes = std::clamp<std::uint64_t>(range.length, kMinFileBodyBuffer, kMaxFileBodyBuffer);
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(buffer_bytes));
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_body_file_read);
  curl_easy_setopt(e, CURLOPT_READDATA, &t);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &on_body_file_seek);
  curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
  if (request.method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  return {};
}

void deliver_head(Transfer& t) {
  t.head_done = true;
  HttpHead head;
  head.status = t.block_status;
  head.headers = std::move(t.block_headers);
  if (const std::string* length = find_header(head.headers, "Content-Length")) {
    head.content_length = parse_u64(*length);
  }
  t.sink->on_head(std::move(head));
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  t.last_activity = Clock::now();
  if (line.starts_with("HTTP/")) {
    t.block_status = 0;
    t.block_headers.clear();
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      std::from_chars(line.data() + space + 1, line.data() + space + 4, t.block_status);
    }
    return n;
  }
  const std::string_view stripped = trim_ows(line);
  if (stripped.empty()) {
    if (t.block_status >= 200 && !t.head_done) deliver_head(t);
    return n;
  }
  const auto colon = stripped.find(':');
  if (colon == std::string_view::npos) return n;
  t.block_headers.push_back(
      {std::string(stripped.substr(0, colon)), std::string(trim_ows(stripped.substr(colon + 1)))});
  return n;
}

std::size_t on_body_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t.last_activity = Clock::now();
  if (!t.head_done) {
    long status = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    t.block_status = static_cast<int>(status);
    deliver_head(t);
  }
  if (!t.sink->on_body(std::string_view(data, n))) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  return n;
}

Error transport_error(CURLcode code, const char* detail) {
  std::string text = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  return Error(std::move(text), ErrorKind::kTransport);
}

Error cancelled_error(std::string text) { return Error(std::move(text), ErrorKind::kCancelled); }

std::string user_agent() { return fmt::format("OrvitDesktop/{} ({})", kProgramVersion, kPlatformName); }

Status append_header(SlistPtr& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return fail("Out of memory building request headers", ErrorKind::kTransport);
  list.release();
  list.reset(grown);
  return {};
}

Status build_header_list(Transfer& t, const HttpRequest& request) {
  bool has_content_type = false;
  if (auto ok = append_header(t.header_list, "X-Orvit-Client: desktop"); !ok) return ok;
  for (const auto& h : request.headers) {
    if (h.name.empty() || has_control_chars(h.name) || h.name.find(':') != std::string::npos ||
        has_control_chars(h.value)) {
      return fail("Refused a request header holding control characters", ErrorKind::kTransport);
    }
    if (text::iequals_ascii(h.name, "Content-Type")) has_content_type = true;
    // "Name;" is curl's spelling of a header with an empty value ("Name:" would remove it).
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    if (auto ok = append_header(t.header_list, line); !ok) return ok;
  }
  if (auto ok = append_header(t.header_list, "Expect:"); !ok) return ok;
  if ((request.body || !request.multipart.empty()) && !has_content_type && request.multipart.empty()) {
    if (auto ok = append_header(t.header_list, "Content-Type:"); !ok) return ok;
  }
  return {};
}

Status build_multipart(Transfer& t, const HttpRequest& request) {
  t.mime.reset(curl_mime_init(t.easy.get()));
  if (!t.mime) return fail("Out of memory building a multipart body", ErrorKind::kTransport);
  for (const auto& part : request.multipart) {
    curl_mimepart* p = curl_mime_addpart(t.mime.get());
    if (p == nullptr) return fail("Out of memory building a multipart body", ErrorKind::kTransport);
    curl_mime_name(p, part.name.c_str());
    if (part.file_path) {
      if (curl_mime_filedata(p, part.file_path->c_str()) != CURLE_OK) {
        return fail("Failed attaching a file to a multipart body", ErrorKind::kTransport);
      }
    } else {
      curl_mime_data(p, part.data.data(), part.data.size());
    }
    if (part.filename) curl_mime_filename(p, part.filename->c_str());
    if (part.content_type) curl_mime_type(p, part.content_type->c_str());
  }
  curl_easy_setopt(t.easy.get(), CURLOPT_MIMEPOST, t.mime.get());
  return {};
}

void set_method_and_body(Transfer& t, HttpRequest& request) {
  CURL* e = t.easy.get();
  if (request.body || request.method == "POST") {
    if (request.body) t.body = std::move(*request.body);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

Result<std::unique_ptr<Transfer>> build_transfer(TransferId id, HttpRequest& request,
                                                 const HttpClientSettings& settings,
                                                 std::shared_ptr<TransferSink> sink) {
  auto t = std::make_unique<Transfer>();
  t->id = id;
  t->method = request.method;
  t->sink = std::move(sink);
  t->read_timeout = settings.read_timeout;
  t->easy.reset(curl_easy_init());
  if (!t->easy) return fail("Out of memory starting a request", ErrorKind::kTransport);
  if (auto ok = build_header_list(*t, request); !ok) return fail(ok.error());
  CURL* e = t->easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Behind a proxy from the environment, the proxy's answer to CONNECT would otherwise reach the header callback
  // as if it were the service's reply head.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  const auto total = request.timeout ? request.timeout : settings.total_timeout;
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, total ? static_cast<long>(total->count()) : 0L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings.tcp_keepalive.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(settings.tcp_keepalive.count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(settings.pool_idle_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, settings.tcp_nodelay ? 1L : 0L);
  if (settings.accept_gzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  const std::string agent = user_agent();
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body_piece);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (!request.multipart.empty()) {
    if (auto ok = build_multipart(*t, request); !ok) return fail(ok.error());
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body_file) {
    if (auto ok = set_body_file(*t, request); !ok) return fail(ok.error());
  } else {
    set_method_and_body(*t, request);
  }
  return t;
}

void curl_global_once() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ok) throw std::runtime_error("libcurl could not be initialised");
}

}  // namespace

bool has_control_chars(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (text::iequals_ascii(h.name, name)) return &h.value;
  }
  return nullptr;
}

struct CurlBridge::Impl {
  enum class CommandKind { kAdd, kCancel, kResume };
  struct Command {
    CommandKind kind;
    TransferId id = 0;
    std::unique_ptr<Transfer> transfer;
  };

  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex mutex;  // guards `commands` and `stopping`
  std::vector<Command> commands;
  bool stopping = false;
  // Set before the thread starts: curl_multi_wakeup works, so an idle thread may sleep until a command comes.
  bool can_wake = true;
  // Bridge thread only.
  std::unordered_map<TransferId, std::unique_ptr<Transfer>> transfers;

  void push(Command command) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(command));
    }
    curl_multi_wakeup(multi);
  }

  void finish(TransferId id, Status result) {
    auto it = transfers.find(id);
    if (it == transfers.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers.erase(it);
    if (t->in_multi) curl_multi_remove_handle(multi, t->easy.get());
    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t->started).count();
    if (result) {
      long status = 0;
      curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
      spdlog::debug("cloud transfer {} {} finished: HTTP {} after {} ms", t->id, t->method, status, elapsed_ms);
    } else {
      spdlog::debug("cloud transfer {} {} failed after {} ms: {}", t->id, t->method, elapsed_ms,
                    result.error().message());
    }
    t->sink->on_done(std::move(result));
  }

  void apply(Command& c) {
    switch (c.kind) {
      case CommandKind::kAdd: {
        Transfer& t = *c.transfer;
        t.started = t.last_activity = Clock::now();
        transfers.emplace(t.id, std::move(c.transfer));
        if (curl_multi_add_handle(multi, t.easy.get()) != CURLM_OK) {
          finish(t.id, fail("Failed starting the request", ErrorKind::kTransport));
          return;
        }
        t.in_multi = true;
        return;
      }
      case CommandKind::kCancel:
        finish(c.id, fail(cancelled_error("Request cancelled")));
        return;
      case CommandKind::kResume: {
        auto it = transfers.find(c.id);
        if (it == transfers.end() || !it->second->paused) return;
        Transfer& t = *it->second;
        t.paused = false;
        t.last_activity = Clock::now();
        // May hand the held piece to the sink at once, which may refuse it again.
        curl_easy_pause(t.easy.get(), CURLPAUSE_CONT);
        return;
      }
    }
  }

  void collect_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      char* user = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &user);
      auto& t = *reinterpret_cast<Transfer*>(user);
      const CURLcode code = msg->data.result;
      if (code == CURLE_OK && !t.head_done) {
        long status = 0;
        curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        t.block_status = static_cast<int>(status);
        deliver_head(t);
      }
      if (code != CURLE_OK && t.body_error) {
        finish(t.id, fail(*t.body_error));  // the body's file failed, not the network
        continue;
      }
      finish(t.id, code == CURLE_OK ? Status{} : fail(transport_error(code, t.error_buffer)));
    }
  }

  // Ends transfers that received nothing for longer than their read time-out; returns the time until the next such
  // deadline, none when no running transfer has one.
  std::optional<std::chrono::milliseconds> expire_idle() {
    const auto now = Clock::now();
    std::optional<std::chrono::milliseconds> wait;
    std::vector<std::pair<TransferId, std::chrono::milliseconds>> expired;
    for (const auto& [id, t] : transfers) {
      if (!t->read_timeout || t->paused || !t->in_multi) continue;
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->last_activity);
      if (idle >= *t->read_timeout) {
        expired.emplace_back(id, *t->read_timeout);
      } else {
        wait = std::min(wait.value_or(*t->read_timeout), *t->read_timeout - idle);
      }
    }
    for (const auto& [id, limit] : expired) {
      finish(id, fail(fmt::format("Read timed out: nothing received for {} ms", limit.count()), ErrorKind::kTransport));
    }
    return wait;
  }

  // Sleeps until a socket of a transfer is ready, curl's own next time-out (connect, total) is due, the next read
  // deadline passes, or a command wakes the thread (curl_multi_wakeup). With nothing to do the thread never wakes
  // by itself: an idle program stays asleep.
  void wait_for_work() {
    const auto deadline = expire_idle();
    const int idle_wait_ms = can_wake ? kWaitWithoutTimeoutMs : kWaitWithoutWakeupMs;
    const int wait_ms = deadline ? std::min(static_cast<int>(deadline->count()) + 1, idle_wait_ms) : idle_wait_ms;
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }

  void run() {
    for (;;) {
      std::vector<Command> batch;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        batch.swap(commands);
        stop = stopping;
      }
      for (auto& c : batch) apply(c);
      if (stop) break;
      int running = 0;
      curl_multi_perform(multi, &running);
      collect_done();
      wait_for_work();
    }
    std::vector<TransferId> left;
    for (const auto& entry : transfers) left.push_back(entry.first);
    for (const TransferId id : left) finish(id, fail(cancelled_error("Cloud client stopped")));
  }
};

CurlBridge::CurlBridge() : impl_(std::make_unique<Impl>()) {}

std::shared_ptr<CurlBridge> CurlBridge::create() {
  curl_global_once();
  std::shared_ptr<CurlBridge> bridge(new CurlBridge());
  bridge->impl_->multi = curl_multi_init();
  if (bridge->impl_->multi == nullptr) throw std::runtime_error("libcurl could not create a transfer engine");
  Impl* impl = bridge->impl_.get();
  // curl makes its wake-up pipe quietly and goes on without one when no descriptor is free; a wake-up sent now
  // tells which (when it works, it only makes the first sleep return at once).
  impl->can_wake = curl_multi_wakeup(impl->multi) == CURLM_OK;
  impl->thread = std::thread([impl] { impl->run(); });
  // Named for thread listings (top -H, /proc/{pid}/task): it is the one thread that carries cloud transfers.
  ::pthread_setname_np(impl->thread.native_handle(), kThreadName);
  return bridge;
}

CurlBridge::~CurlBridge() {
  if (!impl_ || impl_->multi == nullptr) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      // Only if a sink held the last owner; the thread still uses the state, so it is left to the process.
      impl_->thread.detach();
      static_cast<void>(impl_.release());
      return;
    }
    impl_->thread.join();
  }
  curl_multi_cleanup(impl_->multi);
}

void CurlBridge::start(TransferId id, HttpRequest request, const HttpClientSettings& settings,
                       std::shared_ptr<TransferSink> sink) {
  auto built = build_transfer(id, request, settings, sink);
  if (!built) {
    sink->on_done(fail(std::move(built.error())));
    return;
  }
  impl_->push({Impl::CommandKind::kAdd, id, std::move(*built)});
}

void CurlBridge::cancel(TransferId id) { impl_->push({Impl::CommandKind::kCancel, id, nullptr}); }

void CurlBridge::resume(TransferId id) { impl_->push({Impl::CommandKind::kResume, id, nullptr}); }

}  // namespace orvit::cloud
