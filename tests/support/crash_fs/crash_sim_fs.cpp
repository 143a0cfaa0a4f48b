#include "crash_fs/crash_sim_fs.hpp"

#include <cerrno>
#include <cstring>

namespace orvit::testing {

namespace fs = std::filesystem;

struct CrashSimFileSystem::State {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Node>> live;     // path -> file, as the process sees it
  std::map<std::string, std::shared_ptr<Node>> durable;  // path -> file, as a crash would leave it
  std::set<std::string> dirs;
  std::uint64_t steps = 0;
  std::set<std::uint64_t> fail_steps;
  std::optional<std::uint64_t> fail_from;
  std::map<std::uint64_t, std::size_t> short_writes;

  // Numbers the next step; false when it is to fail. Caller holds the mutex.
  bool step_ok() {
    ++steps;
    return !fail_steps.contains(steps) && !(fail_from && steps >= *fail_from);
  }
};

namespace {

Error os_error(int err) { return Error(std::strerror(err), ErrorKind::kIo); }

std::string key(const fs::path& p) { return p.lexically_normal().string(); }
std::string parent_key(const fs::path& p) { return p.lexically_normal().parent_path().string(); }

// An open file: random access for the spool, appending writes for the atomic replacement.
class SimFile final : public spool_io::SpoolFile, public files::WritableFile {
 public:
  SimFile(std::shared_ptr<CrashSimFileSystem::State> state, std::shared_ptr<CrashSimFileSystem::Node> node,
          bool writable)
      : state_(std::move(state)), node_(std::move(node)), writable_(writable) {}

  Result<std::size_t> write_at(std::uint64_t offset, std::string_view bytes) override {
    std::lock_guard lock(state_->mutex);
    if (!writable_) return fail(os_error(EBADF));
    if (!state_->step_ok()) return fail(os_error(EIO));
    if (auto it = state_->short_writes.find(state_->steps); it != state_->short_writes.end()) {
      bytes = bytes.substr(0, it->second);
    }
    if (node_->data.size() < offset + bytes.size()) node_->data.resize(offset + bytes.size(), '\0');
    std::memcpy(node_->data.data() + offset, bytes.data(), bytes.size());
    return bytes.size();
  }

  Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t length) override {
    std::lock_guard lock(state_->mutex);
    if (offset >= node_->data.size()) return 0;
    const std::size_t n = std::min<std::size_t>(length, node_->data.size() - offset);
    std::memcpy(out, node_->data.data() + offset, n);
    return n;
  }

  Result<std::uint64_t> size() override {
    std::lock_guard lock(state_->mutex);
    return node_->data.size();
  }

  Status sync_data() override { return sync(); }
  Status sync_all() override { return sync(); }

  Result<std::size_t> write(std::string_view bytes) override {
    auto n = write_at(append_at_, bytes);
    if (n) append_at_ += *n;
    return n;
  }
  Status sync() override {
    std::lock_guard lock(state_->mutex);
    if (!state_->step_ok()) return fail(os_error(EIO));
    node_->durable = node_->data;
    return {};
  }

  Status truncate(std::uint64_t length) override {
    std::lock_guard lock(state_->mutex);
    if (!writable_) return fail(os_error(EBADF));
    if (!state_->step_ok()) return fail(os_error(EIO));
    node_->data.resize(length, '\0');
    return {};
  }

  Status close() override { return {}; }

 private:
  std::shared_ptr<CrashSimFileSystem::State> state_;
  std::shared_ptr<CrashSimFileSystem::Node> node_;
  bool writable_;
  std::uint64_t append_at_ = 0;
};

// Opens (kRead, kReadWrite) or creates (kCreateExclusive) a file. Takes the state's mutex.
Result<std::unique_ptr<SimFile>> open_sim(const std::shared_ptr<CrashSimFileSystem::State>& state, const fs::path& path,
                                          spool_io::OpenMode mode) {
  std::lock_guard lock(state->mutex);
  const std::string k = key(path);
  auto it = state->live.find(k);
  using spool_io::OpenMode;
  if (mode == OpenMode::kRead || mode == OpenMode::kReadWrite) {
    if (it == state->live.end()) return fail(os_error(ENOENT));
    return std::make_unique<SimFile>(state, it->second, mode == OpenMode::kReadWrite);
  }
  if (!state->dirs.contains(parent_key(path))) return fail(os_error(ENOENT));
  if (it != state->live.end()) return fail(os_error(EEXIST));
  if (!state->step_ok()) return fail(os_error(EIO));
  it = state->live.emplace(k, std::make_shared<CrashSimFileSystem::Node>()).first;
  return std::make_unique<SimFile>(state, it->second, true);
}

}  // namespace

CrashSimFileSystem::CrashSimFileSystem() : state_(std::make_shared<State>()) {}

Result<std::unique_ptr<spool_io::SpoolFile>> CrashSimFileSystem::open(const fs::path& path, spool_io::OpenMode mode) {
  auto file = open_sim(state_, path, mode);
  if (!file) return fail(std::move(file.error()));
  return std::unique_ptr<spool_io::SpoolFile>(std::move(*file));
}

Result<std::unique_ptr<files::WritableFile>> CrashSimFileSystem::create_exclusive(const fs::path& path) {
  auto file = open_sim(state_, path, spool_io::OpenMode::kCreateExclusive);
  if (!file) return fail(std::move(file.error()));
  return std::unique_ptr<files::WritableFile>(std::move(*file));
}

Status CrashSimFileSystem::rename(const fs::path& from, const fs::path& to) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->live.find(key(from));
  if (it == state_->live.end()) return fail(os_error(ENOENT));
  if (!state_->step_ok()) return fail(os_error(EIO));
  auto node = it->second;
  state_->live.erase(it);
  state_->live[key(to)] = std::move(node);
  return {};
}

Status CrashSimFileSystem::remove(const fs::path& path) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->live.find(key(path));
  if (it == state_->live.end()) return fail(os_error(ENOENT));
  if (!state_->step_ok()) return fail(os_error(EIO));
  state_->live.erase(it);
  return {};
}

Status CrashSimFileSystem::sync_dir(const fs::path& dir) {
  std::lock_guard lock(state_->mutex);
  const std::string d = key(dir);
  if (!state_->dirs.contains(d)) return fail(os_error(ENOENT));
  if (!state_->step_ok()) return fail(os_error(EIO));
  std::erase_if(state_->durable, [&](const auto& entry) { return parent_key(entry.first) == d; });
  for (const auto& [path, node] : state_->live) {
    if (parent_key(path) == d) state_->durable[path] = node;
  }
  return {};
}

Result<std::vector<std::string>> CrashSimFileSystem::list_dir(const fs::path& dir) {
  std::lock_guard lock(state_->mutex);
  const std::string d = key(dir);
  if (!state_->dirs.contains(d)) return fail(os_error(ENOENT));
  std::vector<std::string> names;
  for (const auto& [path, node] : state_->live) {
    if (parent_key(path) == d) names.push_back(fs::path(path).filename().string());
  }
  return names;
}

Status CrashSimFileSystem::create_dirs(const fs::path& dir) {
  std::lock_guard lock(state_->mutex);
  for (fs::path p = dir.lexically_normal(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    state_->dirs.insert(p.string());
  }
  return {};
}

void CrashSimFileSystem::crash() {
  std::lock_guard lock(state_->mutex);
  for (auto& [path, node] : state_->live) node->data = node->durable;
  for (auto& [path, node] : state_->durable) node->data = node->durable;
  state_->live = state_->durable;
}

std::uint64_t CrashSimFileSystem::steps_taken() const {
  std::lock_guard lock(state_->mutex);
  return state_->steps;
}

void CrashSimFileSystem::fail_step(std::uint64_t step) {
  std::lock_guard lock(state_->mutex);
  state_->fail_steps.insert(step);
}

void CrashSimFileSystem::fail_from_step(std::uint64_t step) {
  std::lock_guard lock(state_->mutex);
  state_->fail_from = step;
}

void CrashSimFileSystem::short_write_at_step(std::uint64_t step, std::size_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->short_writes[step] = bytes;
}

void CrashSimFileSystem::clear_failures() {
  std::lock_guard lock(state_->mutex);
  state_->fail_steps.clear();
  state_->fail_from.reset();
  state_->short_writes.clear();
}

std::optional<std::string> CrashSimFileSystem::content(const fs::path& path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->live.find(key(path));
  if (it == state_->live.end()) return std::nullopt;
  return it->second->data;
}

void CrashSimFileSystem::put_durable(const fs::path& path, std::string data) {
  std::lock_guard lock(state_->mutex);
  auto node = std::make_shared<Node>();
  node->data = data;
  node->durable = std::move(data);
  state_->live[key(path)] = node;
  state_->durable[key(path)] = std::move(node);
}

}  // namespace orvit::testing
