#include "dictation/dictation_pills.hpp"

#include <fmt/format.h>

namespace orvit::dictation {
namespace {

PillViewState shown(std::string_view kind, std::string_view label, bool capturing, bool latched) {
  PillViewState pill;
  pill.kind = std::string(kind);
  pill.label = std::string(label);
  pill.visible = true;
  pill.capturing = capturing;
  pill.latched = latched;
  pill.show_enable_paste = false;
  return pill;
}

}  // namespace

PillViewState needs_auth_pill() { return shown("needs_auth", kNeedsAuthLabel, false, false); }

PillViewState needs_mic_pill() { return shown("needs_mic", kNeedsMicLabel, false, false); }

PillViewState listening_pill(bool sandbox_only) {
  return shown("listening", sandbox_only ? kListeningSandboxLabel : kListeningKeyLabel, true, sandbox_only);
}

PillViewState transcribing_pill() { return shown("transcribing", kTranscribingLabel, false, false); }

PillViewState done_pill(std::string label) { return shown("done", label, false, false); }

std::string pasted_label(double duration_seconds) { return fmt::format("Pasted ({:.1f}s)", duration_seconds); }

void hide_capture(PillViewState& pill) {
  pill.visible = false;
  pill.capturing = false;
  pill.latched = false;
}

}  // namespace orvit::dictation
