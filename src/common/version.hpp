#pragma once

namespace orvit {

inline constexpr const char* kProgramName = ORVIT_APP_NAME;
inline constexpr const char* kProgramVersion = ORVIT_APP_VERSION;
// The platform name that the version line, the user agent and the permission summary carry.
inline constexpr const char* kPlatformName = "linux";
inline constexpr const char* kArchName = ORVIT_ARCH_NAME;

}  // namespace orvit
