#pragma once
// What the pill shows during a dictation: its views and how long the outcome views stay.

#include <chrono>
#include <string>
#include <string_view>

#include "runtime/view_records.hpp"

namespace orvit::dictation {

using namespace std::chrono_literals;

inline constexpr std::string_view kNeedsAuthLabel = "Sign in to Orvit to dictate";
inline constexpr std::string_view kNeedsMicLabel = "Microphone permission needed";
inline constexpr std::string_view kListeningKeyLabel = "Listening \u00B7 Release or tap Right Alt";
inline constexpr std::string_view kListeningSandboxLabel = "Listening \u00B7 Click Done";
inline constexpr std::string_view kHandsFreeLabel = "Hands-free \u00B7 Tap Right Alt";
inline constexpr std::string_view kTranscribingLabel = "Transcribing...";
inline constexpr std::string_view kCopiedLabel = "Copied \u00B7 Ctrl+V to paste";
// A commit with too little audio to send (a tap, or a microphone that was slow to start).
inline constexpr std::string_view kTooLittleAudioLabel = "Too little audio to transcribe";

// How long each outcome stays before the pill hides itself.
inline constexpr std::chrono::milliseconds kNeedsAuthShown = 4'200ms;
inline constexpr std::chrono::milliseconds kNeedsMicShown = 4'500ms;
inline constexpr std::chrono::milliseconds kPastedShown = 1'350ms;
inline constexpr std::chrono::milliseconds kCopiedShown = 3'600ms;
inline constexpr std::chrono::milliseconds kTooLittleAudioShown = 3'000ms;

PillViewState needs_auth_pill();
PillViewState needs_mic_pill();
// Capturing; latched from the start in sandbox mode (the page's test area ends it with its own button).
PillViewState listening_pill(bool sandbox_only);
PillViewState transcribing_pill();
// Visible, not capturing, not latched.
PillViewState done_pill(std::string label);
// "Pasted (" + the seconds with one decimal + "s)".
std::string pasted_label(double duration_seconds);

// The pill of a capture that ended without a transcription: hidden, not capturing, not latched; kind and label
// stay as they were.
void hide_capture(PillViewState& pill);

}  // namespace orvit::dictation
