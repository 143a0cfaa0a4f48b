#pragma once
// The cached workspace of the runtime state: organizations, transcripts, glossary, voiceprints, the bootstrap's
// active organization, the user record and the e-mail-code flag, stored and replaced as one group.

#include "cloud/api_client.hpp"
#include "runtime/config.hpp"
#include "runtime/mutable_state.hpp"

namespace orvit {

class DesktopRuntime;

// Replaces the whole cached workspace of `state` with a bootstrap result. Call it with the state mutex held (it
// takes the record); every workspace load (start-up bootstrap, switch, refresh) stores its result this way.
void replace_cached_workspace(RuntimeMutableState& state, cloud::WorkspaceBootstrap bootstrap);

// Empties the cached workspace and starts a new session generation: answers fetched before are not stored. Call
// it with the state mutex held, after the configuration has dropped the session.
void forget_cached_workspace(RuntimeMutableState& state);

// The session generation under which a cloud call made with `settings` may store its answer: none when the
// configuration no longer holds that session (signed out, another credential or another server since `settings`
// were copied). Takes the state mutex, then the configuration mutex, one after the other.
std::optional<std::uint64_t> session_generation_for(const DesktopRuntime& runtime,
                                                    const cloud::CloudSettings& settings);

// Whether the configuration still holds the session of `settings`: the same credential on the same server origin.
bool holds_session_of(const DesktopConfig& config, const cloud::CloudSettings& settings);

// Replaces the cached workspace with `bootstrap` when it was fetched under the current session generation; false
// (nothing stored) otherwise. Call it with the state mutex held.
bool replace_cached_workspace_if_current(RuntimeMutableState& state, std::optional<std::uint64_t> generation,
                                         cloud::WorkspaceBootstrap bootstrap);

// Replaces the first element whose "id" string equals the value's "id" string with a copy of `value`, or puts a
// copy at the front when none matches. A value without a string "id" changes nothing. The caller holds the state
// mutex when `list` is the runtime's cached list.
void upsert_transcript_in_list(std::vector<json>& list, const json& value);

}  // namespace orvit
