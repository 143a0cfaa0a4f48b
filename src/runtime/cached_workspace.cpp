#include "runtime/cached_workspace.hpp"

#include "runtime/desktop_runtime.hpp"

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

void forget_cached_workspace(RuntimeMutableState& state) {
  replace_cached_workspace(state, cloud::WorkspaceBootstrap{});
  ++state.session_generation;
}

bool holds_session_of(const DesktopConfig& config, const cloud::CloudSettings& settings) {
  const auto bearer = config.bearer_credential();
  const std::optional<std::string> held = bearer ? std::optional<std::string>(*bearer) : std::nullopt;
  return held == settings.bearer &&
         config::server_origin(config.normalized_server_url()) == config::server_origin(settings.server_url);
}

std::optional<std::uint64_t> session_generation_for(const DesktopRuntime& runtime,
                                                    const cloud::CloudSettings& settings) {
  // The count first: a change that comes after it is seen either here, in the configuration, or by the count at
  // the store.
  const auto generation = runtime.state->with([](const RuntimeMutableState& s) { return s.session_generation; });
  if (!runtime.config->with([&](const DesktopConfig& c) { return holds_session_of(c, settings); })) {
    return std::nullopt;
  }
  return generation;
}

bool replace_cached_workspace_if_current(RuntimeMutableState& state, std::optional<std::uint64_t> generation,
                                         cloud::WorkspaceBootstrap bootstrap) {
  if (generation != state.session_generation) return false;
  replace_cached_workspace(state, std::move(bootstrap));
  return true;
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
