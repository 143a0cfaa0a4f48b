#include "runtime/cached_workspace.hpp"

namespace orvit {

void replace_cached_workspace(RuntimeMutableState& state, cloud::WorkspaceBootstrap bootstrap) {
  state.orgs = std::move(bootstrap.orgs);
  state.transcripts = std::move(bootstrap.transcripts);
  state.glossary = std::move(bootstrap.glossary);
  state.voiceprints = std::move(bootstrap.voiceprints);
  state.workspace_active_org_id = std::move(bootstrap.active_org_id);
  state.user = std::move(bootstrap.user);
  state.workspace_magic_code_flag = bootstrap.email_magic_code_available;
}

void upsert_transcript_in_list(std::vector<json>& list, const json& value) {
  if (!value.is_object()) return;
  const auto id = value.find("id");
  if (id == value.end() || !id->is_string()) return;
  for (auto& element : list) {
    if (!element.is_object()) continue;
    const auto other = element.find("id");
    if (other != element.end() && *other == *id) {
      element = value;
      return;
    }
  }
  list.insert(list.begin(), value);
}

}  // namespace orvit
