#pragma once
// A fixture for upload tests: the cloud fixture plus a scratch directory for the files to upload, a recorder of
// progress reports, and chunk retry waits that are recorded instead of waited out.

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "cloud_fixture.hpp"
#include "tests/support/temp_dir/temp_dir.hpp"

namespace orvit::cloud::testing {

using Progress = std::pair<std::uint64_t, std::uint64_t>;

// Deterministic bytes that differ at every offset within a chunk and from chunk to chunk.
inline std::string pattern_bytes(std::size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

class UploadTest : public CloudTest {
 protected:
  UploadTest() {
    dir_ = std::filesystem::temp_directory_path() / ("orvit-upload-test-" + uuid::v4_simple());
    std::filesystem::create_directories(dir_);
    client_.chunk_retry_sleep = [this](std::chrono::milliseconds wait) -> Task<Status> {
      std::lock_guard lock(mutex_);
      waits_.push_back(wait);
      co_return Status{};
    };
  }
  ~UploadTest() override { std::filesystem::remove_all(dir_); }

  // Writes `bytes` to `name` in the scratch directory.
  std::filesystem::path write_file(const std::string& name, const std::string& bytes) const {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  UploadProgress recorder() {
    return [this](std::uint64_t done, std::uint64_t total) {
      std::lock_guard lock(mutex_);
      progress_.emplace_back(done, total);
    };
  }
  std::vector<Progress> progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  // Chunk PUTs the server saw, as (index, size).
  std::vector<std::pair<std::string, std::size_t>> chunk_puts() const {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const auto& r : server_->requests()) {
      if (r.method == "PUT" && r.path.ends_with("/chunk")) {
        out.emplace_back(r.query_param("index").value_or("?"), r.body.size());
      }
    }
    return out;
  }
  std::size_t count_requests(std::string_view method, std::string_view path_suffix) const {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) {
      if (r.method == method && r.path.ends_with(path_suffix)) ++n;
    }
    return n;
  }

  std::filesystem::path dir_;
  std::mutex mutex_;
  std::vector<Progress> progress_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace orvit::cloud::testing
