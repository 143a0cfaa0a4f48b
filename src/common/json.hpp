#pragma once
// JSON reading and writing on nlohmann-json.
// - Reading is strict: ill-formed text, invalid UTF-8, nesting deeper than kMaxJsonDepth and a key that occurs twice
//   in one object all fail (nlohmann alone would keep the last duplicate silently).
// - Writing never throws: invalid UTF-8 in strings is replaced with U+FFFD.
// - `ordered_json` keeps insertion order (files with a fixed key order); `json` sorts keys (generic values).

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvit {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that any text this program reads may have ("[]" is depth 1). Far
// above every real body, file and reply; it bounds the work and the stack depth that copying, comparing and
// writing a value take (those recurse), whatever a peer sends.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether the arrays and objects of `text` nest at most `max_depth` deep. Reads no further than the first place
// that is too deep; brackets inside strings do not count. Says nothing about whether `text` is well-formed.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Parses `text`; fails with ErrorKind::kParse on ill-formed JSON, nesting past kMaxJsonDepth or a duplicate key.
Result<json> parse_json_strict(std::string_view text);
Result<ordered_json> parse_ordered_json_strict(std::string_view text);

// Two-space indentation, no final line feed.
std::string dump_pretty(const ordered_json& value);
std::string dump_pretty(const json& value);
// No white space at all.
std::string dump_compact(const ordered_json& value);
std::string dump_compact(const json& value);

// Typed field readers for strict record parsing. Each fails when the key holds the wrong JSON type; `absent`
// tells a missing key apart (std::nullopt result) so callers can apply defaults or refuse.
namespace json_field {

// A string; null is a wrong type.
Result<std::optional<std::string>> string(const json& object, std::string_view key);
// A string or null (null reads as std::nullopt, like an absent key).
Result<std::optional<std::string>> nullable_string(const json& object, std::string_view key);
Result<std::optional<bool>> boolean(const json& object, std::string_view key);
// Whole non-negative numbers that fit 64 bits; negative, fractional and exponent forms past 2^64 are refused.
Result<std::optional<std::uint64_t>> u64(const json& object, std::string_view key);
// Any JSON number.
Result<std::optional<double>> number(const json& object, std::string_view key);
// An array of strings.
Result<std::optional<std::vector<std::string>>> string_array(const json& object, std::string_view key);

}  // namespace json_field

// Lenient member readers for values from outside that are used as far as they go (request bodies, service events
// and answers): `object` need not be an object, and a member that is missing or of another JSON type reads as
// absent.
// `object[key]` when `object` is an object holding a string there.
std::optional<std::string> string_member(const json& object, std::string_view key);
// The same, trimmed, and only when not blank.
std::optional<std::string> trimmed_member(const json& object, std::string_view key);
// `object[key]` when `object` is an object holding a boolean there.
std::optional<bool> bool_member(const json& object, std::string_view key);

}  // namespace orvit
