#pragma once

// application/x-www-form-urlencoded text (URL queries): splitting into pairs and percent-decoding, in a strict
// form (any bad escape or invalid UTF-8 refuses the input) and a lenient one (bad text is kept, repaired).
// Pure functions; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvit::form_query {

struct Pair {
  std::string key;
  std::string value;
};

// Percent-decodes `encoded` ('+' as a blank when `plus_is_space`); none when an escape or the UTF-8 is invalid.
std::optional<std::string> decode_strict(std::string_view encoded, bool plus_is_space);

// Percent-decodes `encoded` with '+' as a blank; text with a bad escape is taken as is, and invalid UTF-8 is
// replaced with U+FFFD.
std::string decode_lenient(std::string_view encoded);

// Splits `query` (without the '?') at '&' into decoded pairs in their order; empty pieces are skipped and a piece
// without '=' has an empty value. Repeated keys are all kept. None when any key or value fails decode_strict.
std::optional<std::vector<Pair>> parse_strict(std::string_view query);

// The same split, decoding each key and value with decode_lenient; never fails.
std::vector<Pair> parse_lenient(std::string_view query);

}  // namespace orvit::form_query
