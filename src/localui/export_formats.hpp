#pragma once
// The export formats the detail view offers, each with the file extensions and media types it may have: what a
// saved export is named and what a passed-through cloud answer may call itself. A cloud reply never chooses
// either on its own.

#include <string>
#include <string_view>

#include "localui/http/http_types.hpp"

namespace orvit::localui {

// The extension (without its dot) of a saved export of `format`: the one of `reply_file_name` when the format allows
// it, else the format's first; a format not in the table saves as "txt".
std::string export_extension(std::string_view reply_file_name, std::string_view format);

// The Content-Type of a passed-through export of `format`, rebuilt from `reply_type`: its one "type/subtype" of
// token characters, lower-cased and without parameters, when that belongs to the format; "application/octet-stream"
// for anything else (a list of types included, since a browser would take its last member).
std::string export_content_type(std::string_view reply_type, std::string_view format);

// The Content-Type of a passed-through audio answer, rebuilt the same way: its one "type/subtype" when that is
// "audio/*" or "video/*", "audio/mpeg" when the reply has none, else "application/octet-stream".
std::string audio_content_type(std::string_view reply_type);

// Marks an answer whose body comes from the cloud: the browser neither guesses its type nor runs it as a page of
// this origin, nor loads anything for it (X-Content-Type-Options: nosniff, Content-Security-Policy: "sandbox;
// default-src 'none'").
void confine_cloud_body(HttpResponse& res);

}  // namespace orvit::localui
