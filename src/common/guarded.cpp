#include "common/guarded.hpp"

#include <cstdio>
#include <cstdlib>

namespace orvit::lock_order {

namespace {

[[maybe_unused]] const char* rank_name(LockRank rank) {
  switch (rank) {
    case LockRank::kOverlaySync:
      return "overlay sync";
    case LockRank::kLocalUiPort:
      return "local UI port";
    case LockRank::kConfig:
      return "configuration";
    case LockRank::kState:
      return "state";
    case LockRank::kCallDetector:
      return "call detector";
    case LockRank::kHotkeyFsm:
      return "hotkey machine";
    case LockRank::kOther:
      return "other";
  }
  return "unknown";
}

#ifndef NDEBUG
// Ranks held by this thread, innermost last. Two entries at most are ever legal.
struct HeldRanks {
  LockRank ranks[4];
  int count = 0;
};
thread_local HeldRanks held;
#endif

}  // namespace

void acquire([[maybe_unused]] LockRank rank) {
#ifndef NDEBUG
  if (held.count > 0) {
    const LockRank outer = held.ranks[held.count - 1];
    const bool state_then_detector = outer == LockRank::kState && rank == LockRank::kCallDetector;
    const bool under_sync = outer == LockRank::kOverlaySync &&
                            (rank == LockRank::kConfig || rank == LockRank::kState || rank == LockRank::kOther);
    const bool allowed = (held.count == 1 && (state_then_detector || under_sync)) ||
                         (held.count == 2 && held.ranks[0] == LockRank::kOverlaySync && state_then_detector);
    if (!allowed) {
      std::fprintf(stderr, "lock order violation: %s taken while %s is held\n", rank_name(rank), rank_name(outer));
      std::abort();
    }
  }
  held.ranks[held.count++] = rank;
#endif
}

void release([[maybe_unused]] LockRank rank) {
#ifndef NDEBUG
  if (held.count > 0 && held.ranks[held.count - 1] == rank) --held.count;
#endif
}

bool holds([[maybe_unused]] LockRank rank) {
#ifndef NDEBUG
  for (int i = 0; i < held.count; ++i) {
    if (held.ranks[i] == rank) return true;
  }
#endif
  return false;
}

}  // namespace orvit::lock_order
