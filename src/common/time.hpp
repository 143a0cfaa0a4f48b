#pragma once
// Wall-clock time as stored text: RFC 3339 in UTC, offset written "+00:00", with 0, 3, 6 or 9 fraction digits
// (as few as keep the value exact), e.g. "2026-12-16T09:48:04.120+00:00".

#include <chrono>
#include <cstdint>
#include <string>

namespace orvit::timefmt {

std::string rfc3339_utc(std::chrono::system_clock::time_point t);
std::string rfc3339_utc_now();

// Wall-clock milliseconds since the Unix epoch (0 for times before it).
std::uint64_t now_epoch_ms();
std::uint64_t epoch_ms(std::chrono::system_clock::time_point t);

}  // namespace orvit::timefmt
