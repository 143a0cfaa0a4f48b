#pragma once
// UTF-8 text helpers. Nothing here throws, whatever bytes it is given.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvit::text {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Whether `id` may name one thing in a path (a URL or a file name): not empty, not "." or "..", and without "/",
// "\\", NUL or any other control character.
bool is_path_id(std::string_view id);

// Decodes one code point at `pos`; on an ill-formed sequence returns U+FFFD and advances by one byte.
char32_t decode_utf8(std::string_view bytes, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// Well-formed UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Removes leading and trailing White_Space characters (the input is read as UTF-8).
std::string_view trim(std::string_view s);
// Trims, then turns every run of White_Space characters into one ASCII space.
std::string collapse_white_space(std::string_view s);

// Lower-cases ASCII letters only; other bytes stay as they are.
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// Number of code points (ill-formed bytes count one each).
std::size_t count_chars(std::string_view s);
// The first `max_chars` code points of `s`, never cutting a character in half.
std::string_view take_chars(std::string_view s, std::size_t max_chars);

bool starts_with(std::string_view s, std::string_view prefix);
bool contains(std::string_view haystack, std::string_view needle);

}  // namespace orvit::text
