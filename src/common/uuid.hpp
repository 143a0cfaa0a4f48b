#pragma once
// Random UUIDs version 4 from a cryptographically secure generator.

#include <string>

namespace orvit::uuid {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lowercase.
std::string v4_hyphenated();
// The same 32 lowercase hexadecimal digits without hyphens.
std::string v4_simple();

}  // namespace orvit::uuid
