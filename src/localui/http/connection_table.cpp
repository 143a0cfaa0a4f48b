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
      Entry* victim = nullptr;
      for (const auto phase : {ConnectionPhase::kIdle, ConnectionPhase::kReading}) {
        for (auto& e : entries_) {
          if (e.shedding || e.phase != phase) continue;
          if (victim == nullptr || e.phase_order < victim->phase_order) victim = &e;
        }
        if (victim != nullptr) break;
      }
      if (victim == nullptr) return std::nullopt;
      victim->shedding = true;
      shed = victim->close;
    }
    admitted = next_id_++;
    entries_.push_back(Entry{*admitted, ConnectionPhase::kIdle, next_order_++, false, std::move(close)});
  }
  if (shed) shed();
  return admitted;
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
  return it != entries_.end() && it->phase != ConnectionPhase::kBusy;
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
