#include "localui/http/connection_table.hpp"

#include <algorithm>

namespace orvit::localui {

std::optional<ConnectionTable::Id> ConnectionTable::admit(Closer close) {
  Closer shed;
  std::optional<Id> admitted;
  {
    std::lock_guard lock(mutex_);
    const auto counted = static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.shedding; }));
    if (counted >= max_connections_) {
      Entry* victim = pick_victim(Clock::now());
      if (victim == nullptr) return std::nullopt;
      victim->shedding = true;
      shed = victim->close;
    }
    admitted = next_id_++;
    entries_.push_back(Entry{*admitted, ConnectionPhase::kIdle, next_order_++, std::nullopt, false, std::move(close)});
  }
  if (shed) shed();
  return admitted;
}

ConnectionTable::Entry* ConnectionTable::pick_victim(Clock::time_point now) {
  Entry* victim = nullptr;
  for (auto& e : entries_) {
    if (e.shedding || !e.body_deadline || *e.body_deadline > now) continue;
    if (victim == nullptr || *e.body_deadline < *victim->body_deadline) victim = &e;
  }
  for (const auto phase : {ConnectionPhase::kIdle, ConnectionPhase::kReading}) {
    if (victim != nullptr) break;
    for (auto& e : entries_) {
      if (e.shedding || e.phase != phase) continue;
      if (victim == nullptr || e.phase_order < victim->phase_order) victim = &e;
    }
  }
  return victim;
}

void ConnectionTable::set_body_deadline(Id id, std::optional<Clock::time_point> deadline) {
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(entries_, id, &Entry::id);
  if (it != entries_.end()) it->body_deadline = deadline;
}

void ConnectionTable::set_phase(Id id, ConnectionPhase phase) {
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(entries_, id, &Entry::id);
  if (it != entries_.end() && it->phase != phase) {
    it->phase = phase;
    it->phase_order = next_order_++;
  }
}

bool ConnectionTable::sheddable(Id id) const {
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(entries_, id, &Entry::id);
  if (it == entries_.end()) return false;
  return it->phase != ConnectionPhase::kBusy || (it->body_deadline && *it->body_deadline <= Clock::now());
}

void ConnectionTable::remove(Id id) {
  Closer dropped;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(entries_, id, &Entry::id);
  if (it == entries_.end()) return;
  dropped = std::move(it->close);
  entries_.erase(it);
}

void ConnectionTable::close_all() {
  std::vector<Closer> closers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) closers.push_back(e.close);
  }
  for (const auto& close : closers) close();
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace orvit::localui
