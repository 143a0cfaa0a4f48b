#pragma once
// "instance.json": the record of the running instance (pid, port, version, UI token, instance token). It holds
// both tokens, so it is owner-only from its first byte. Written straight over the file; never deleted (a stale record
// is told apart from a live one by the hand-off checks).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace orvit {

inline constexpr const char* kInstanceFileName = "instance.json";

struct RunningInstanceLock {
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  std::string version;
  std::string ui_token;  // "uiToken"; a secret of that run
  // "instanceToken": the key of that instance's proof that it serves `port` (localui/instance_proof.hpp); a
  // secret of that run. Empty in a record written before the proof existed: such an instance cannot prove itself.
  std::string instance_token;

  bool operator==(const RunningInstanceLock&) const = default;
};

// Parses the record: "pid", "port", "version" and "uiToken" required with their types and ranges, "instanceToken"
// a string where present (absent reads as empty), unknown keys ignored. None for a missing, unreadable or
// malformed file. Blocking (small file).
std::optional<RunningInstanceLock> read_instance_record(const std::filesystem::path& path);

// Pretty JSON (two-space indentation) with the keys "pid", "port", "version", "uiToken", "instanceToken" in that
// order.
std::string instance_record_json(const RunningInstanceLock& record);

// Writes the record over `path`: opened without following a link, created 0600; an existing file with wider
// permissions is narrowed to 0600 before any byte of the new record is written. Synced. Blocking.
Status write_instance_record(const std::filesystem::path& path, const RunningInstanceLock& record);

}  // namespace orvit
