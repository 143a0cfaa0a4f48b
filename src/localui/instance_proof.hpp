#pragma once
// The proof that a port is served by this program's running instance, asked for before a second launch hands it
// a secret. The instance keeps a random instance token (recorded beside the UI token in the owner-only
// "instance.json"); a launch sends a fresh random challenge and the instance answers HMAC-SHA256 of the challenge
// keyed with its instance token. A listener that is not the instance cannot answer it, and an answer seen once is
// worth nothing for the next challenge. The route asks for no token: the answer gives nothing away.

#include <optional>
#include <string>
#include <string_view>

#include "localui/http/http_types.hpp"

namespace orvit::localui {

inline constexpr const char* kInstanceProofPath = "/local-api/instance-proof";

// A challenge: 32 random bytes from the system's generator, as 64 lowercase hexadecimal characters. None when the
// generator fails.
std::optional<std::string> mint_instance_challenge();

// HMAC-SHA256 of `challenge` keyed with `instance_token`, as 64 lowercase hexadecimal characters.
std::string instance_proof(std::string_view instance_token, std::string_view challenge);

// True when `answer` is the proof for `challenge`; compared in constant time.
bool instance_proof_matches(std::string_view instance_token, std::string_view challenge, std::string_view answer);

// POST kInstanceProofPath with {"challenge": 64 hexadecimal characters}: answers {"proof": ...}; a body of any
// other shape is a 400. Needs no token.
HttpResponse handle_instance_proof(std::string_view instance_token, const LocalRequest& request);

}  // namespace orvit::localui
