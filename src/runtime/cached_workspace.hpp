#pragma once
// The cached workspace of the runtime state: the seven items of a workspace bootstrap answer, stored and replaced
// as one group. Shared by everything that stores a bootstrap (the bootstrap task, the workspace endpoints, the
// finalize task, the import and the glossary endpoints).

#include "cloud/api_client.hpp"
#include "runtime/mutable_state.hpp"

namespace orvit {

// Replaces the cached workspace of `state` (organizations, transcripts, glossary, voiceprints, active organization,
// user and the answer's e-mail code flag) with `answer`; nothing else changes. Call with the state mutex held.
void replace_cached_workspace(RuntimeMutableState& state, cloud::WorkspaceBootstrap answer);

}  // namespace orvit
