#pragma once
// The cached workspace of the runtime state: organizations, transcripts, glossary, voiceprints, the bootstrap's
// active organization, the user record and the e-mail-code flag, stored and replaced as one group.

#include "cloud/api_client.hpp"
#include "runtime/mutable_state.hpp"

namespace orvit {

// Replaces the whole cached workspace of `state` with a bootstrap result. Call it with the state mutex held (it
// takes the record); every workspace load (start-up bootstrap, switch, refresh) stores its result this way.
void replace_cached_workspace(RuntimeMutableState& state, cloud::WorkspaceBootstrap bootstrap);

// Replaces the first element whose "id" string equals the value's "id" string with a copy of `value`, or puts a
// copy at the front when none matches. A value without a string "id" changes nothing. The caller holds the state
// mutex when `list` is the runtime's cached list.
void upsert_transcript_in_list(std::vector<json>& list, const json& value);

}  // namespace orvit
