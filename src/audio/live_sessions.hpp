#pragma once
// Which spool sessions have a live SpoolWriter. One registry is shared by every copy of a CrashSafeAudioSpool
// handle, so a listing, a mark or a discard made from any copy leaves a recording in progress alone.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace orvit {

// Thread-safe: every member takes the registry's own short mutex; nothing blocks while it is held.
class LiveSessionRegistry {
 public:
  // False when `id` is already live.
  bool add(const std::string& id);
  void remove(const std::string& id);
  bool contains(std::string_view id) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> live_;
};

// Keeps one session id registered as live for its own lifetime. Move-only; an empty lease holds nothing.
class LiveSessionLease {
 public:
  LiveSessionLease() = default;
  // Registers `id`. When `id` is live already the lease holds nothing (see held()), so its end can never end
  // another holder's registration.
  LiveSessionLease(std::shared_ptr<LiveSessionRegistry> registry, std::string id);
  LiveSessionLease(LiveSessionLease&& other) noexcept;
  LiveSessionLease& operator=(LiveSessionLease&& other) noexcept;
  LiveSessionLease(const LiveSessionLease&) = delete;
  LiveSessionLease& operator=(const LiveSessionLease&) = delete;
  ~LiveSessionLease() { release(); }

  // Whether this lease registered its id and still holds it.
  bool held() const { return registry_ != nullptr; }
  // Ends the registration now (idempotent).
  void release();

 private:
  std::shared_ptr<LiveSessionRegistry> registry_;
  std::string id_;
};

}  // namespace orvit
