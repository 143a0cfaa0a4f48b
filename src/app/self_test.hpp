#pragma once
// The built-in self-test behind "--self-test": a smoke test of the core that runs in the installed program with no
// account, no network, no display and no sound device. Everything it writes goes into a fresh working directory
// "orvit-desktop-selftest-{uuid v4}" in the temporary directory (`TMPDIR` when set and not empty, else "/tmp");
// the user's data directory, "instance.json" and a running instance are never touched, and nothing is sent to the
// cloud.

#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvit {

// The three pages as the self-test renders them, each from a UI token. Tests hand in pages of their own.
struct SelfTestPages {
  std::function<std::string(std::string_view ui_token)> app;
  std::function<std::string(std::string_view ui_token)> banner;
  std::function<std::string(std::string_view ui_token)> pill;
};

// The pages compiled into the program.
SelfTestPages embedded_self_test_pages();

// Runs the checks in order and stops at the first that fails: settings defaults and their round trip through the
// file, the hotkey machine, call detection with a snooze, the keep-alive of a muted call, the two-bus drainer and
// the recovery of an interrupted spool session, the WAV header, the pages (no U+2014), and a runtime with its
// loopback server and state snapshot.
// Success: the working directory is removed (a failed removal is ignored), "orvit-desktop v1.4.10 (linux/{arch})
// self-test PASSED" and a line feed are printed on standard output, and success is returned. Failure: the error is
// "Self-test failed: ..." naming the check, or the failed operation's own error (directory, settings save, spool,
// runtime, bind); the working directory is left for inspection. Either way every thread it started has been joined when
// it returns: the runtime's server is stopped and its handlers' copies of the runtime released, the runtime handle
// destroyed (the audio engine joins its worker) and the asynchronous runtime joined. Main thread only; blocks for the
// length of the test.
Status run_self_test();
Status run_self_test(const SelfTestPages& pages);

}  // namespace orvit
