#pragma once
// JSON forms of the settings, shared by the settings file, the state snapshot and the settings endpoint.

#include "common/json.hpp"
#include "runtime/config.hpp"

namespace orvit {

// All 23 keys in the file's order, absent optional values as null.
ordered_json to_json(const DesktopConfig& config);

// The settings as the pages see them: every key but the secrets "sessionToken" and "apiKey" (21 keys, sorted).
json to_ui_json(const DesktopConfig& config);

// Reads a settings object strictly. Absent keys take their defaults and unknown keys are ignored; a value of the
// wrong JSON type (null included where the key does not allow null), an unknown enumeration string or a
// "detectionConfirmMs" that is not a whole number in 0..2^64-1 fails with ErrorKind::kParse naming the key.
// Does not clamp "detectionConfirmMs".
Result<DesktopConfig> desktop_config_from_json(const json& object);

}  // namespace orvit
