#include "audio/live_sessions.hpp"

#include <utility>

namespace orvit {

bool LiveSessionRegistry::add(const std::string& id) {
  std::lock_guard lock(mutex_);
  return live_.insert(id).second;
}

void LiveSessionRegistry::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  live_.erase(id);
}

bool LiveSessionRegistry::contains(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return live_.find(id) != live_.end();
}

LiveSessionLease::LiveSessionLease(std::shared_ptr<LiveSessionRegistry> registry, std::string id)
    : registry_(std::move(registry)), id_(std::move(id)) {
  if (!registry_->add(id_)) registry_.reset();
}

LiveSessionLease::LiveSessionLease(LiveSessionLease&& other) noexcept
    : registry_(std::move(other.registry_)), id_(std::move(other.id_)) {
  other.registry_.reset();
}

LiveSessionLease& LiveSessionLease::operator=(LiveSessionLease&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = std::move(other.registry_);
    id_ = std::move(other.id_);
    other.registry_.reset();
  }
  return *this;
}

void LiveSessionLease::release() {
  if (registry_) registry_->remove(id_);
  registry_.reset();
}

}  // namespace orvit
