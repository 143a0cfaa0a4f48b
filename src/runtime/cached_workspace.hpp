#pragma once
// The cached workspace of the runtime state: organizations, transcripts, glossary, voiceprints, the bootstrap's
// active organization, the user record and the e-mail-code flag, stored and replaced as one group.

#include "cloud/api_client.hpp"
#include "runtime/mutable_state.hpp"

namespace orvit {

// Replaces the whole cached workspace of `state` with a bootstrap result. Call it with the state mutex held (it
// takes the record); every workspace load (start-up bootstrap, switch, refresh) stores its result this way.
void replace_cached_workspace(RuntimeMutableState& state, cloud::WorkspaceBootstrap bootstrap);

}  // namespace orvit
