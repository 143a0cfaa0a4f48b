#!/usr/bin/env bash
# Whole-process cost of recording a meeting through the real sound server: CPU time per minute of recording
# (budget: under 1 % of one core) and resident memory over the recording (must not grow with its length).
# Uses the private PulseAudio daemon with a tone playing into the virtual speaker and the virtual microphone.
#   bench/audio_capture.sh BUILD_DIR      (ORVIT_BENCH_CAPTURE_SECS: recording length, default 600)
set -euo pipefail
build_dir=${1:?build directory}
secs=${ORVIT_BENCH_CAPTURE_SECS:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
players=()
cleanup() {
  for p in "${players[@]}"; do kill "$p" 2>/dev/null || true; done
  "$root/scripts/pulse-test-daemon.sh" stop "$work/daemon" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

server=$("$root/scripts/pulse-test-daemon.sh" start "$work/daemon")
export PULSE_SERVER=$server
sox -q -n -r 16000 -c 1 "$work/tone.wav" synth $((secs + 10)) sine 440 vol 0.3
paplay -d orvit_test_speaker "$work/tone.wav" & players+=($!)
paplay -d orvit_test_mic_feed "$work/tone.wav" & players+=($!)

echo "recording ${secs} s through the sound server"
"$build_dir/bench/audio_capture/orvit_capture_soak" "$work/data" "$secs" $((secs >= 60 ? 30 : 5))
