#include "runtime/cached_workspace.hpp"

namespace orvit {

void replace_cached_workspace(RuntimeMutableState& state, cloud::WorkspaceBootstrap answer) {
  state.orgs = std::move(answer.orgs);
  state.transcripts = std::move(answer.transcripts);
  state.glossary = std::move(answer.glossary);
  state.voiceprints = std::move(answer.voiceprints);
  state.workspace_active_org_id = std::move(answer.active_org_id);
  state.user = std::move(answer.user);
  state.workspace_magic_code_flag = answer.email_magic_code_available;
}

}  // namespace orvit
