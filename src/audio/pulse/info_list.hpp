#pragma once
// Internal to the sound-server module: collecting the items of a libpulse info operation (a list or a by-name
// lookup) into a vector that the caller awaits with await_operation.

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/error.h>

#include <vector>

#include "audio/pulse/connection.hpp"

namespace orvit::audio::pulse::detail {

// Accumulates a list operation: items arrive one per callback, then eol > 0 (done) or eol < 0 (failure).
template <class T>
struct ListSlot : OperationSlot<std::vector<T>> {
  std::vector<T> items;
};

// Whether a failed by-name lookup whose error is "no such entity" counts as an answer (no such item) rather than
// a failure of the server.
enum class Missing { is_failure, is_empty };

// The info callback shared by list and by-name operations; runs on the mainloop thread with its lock held.
// `user` is the ListSlot<Out> the caller awaits.
template <class Info, class Out, Out (*Convert)(const Info&), Missing kMissing>
void collect_info(pa_context* context, const Info* info, int eol, void* user) {
  auto* s = static_cast<ListSlot<Out>*>(user);
  if (eol < 0) {
    if (kMissing == Missing::is_empty && pa_context_errno(context) == PA_ERR_NOENTITY) {
      s->complete(std::move(s->items));
    } else {
      s->complete(std::nullopt);
    }
  } else if (eol > 0) {
    s->complete(std::move(s->items));
  } else if (info != nullptr) {
    s->items.push_back(Convert(*info));
  }
}

}  // namespace orvit::audio::pulse::detail
