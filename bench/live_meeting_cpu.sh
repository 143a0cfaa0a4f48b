#!/usr/bin/env bash
# Whole-process CPU of a live meeting: the same recording (a tone into the virtual microphone and speaker of the
# private PulseAudio daemon) once signed in to the fake cloud (a process of its own), where the live WebSocket, the
# WAV backup and the monitor loop run, and once signed out (local spool only), in one run on one daemon. Prints the
# CPU per recorded minute of both and their ratio. Budgets: ratio at most 2, signed in under 2 % of one core.
# Usage: bench/live_meeting_cpu.sh BUILD_DIR   (LIVE_BENCH_SECS: measured seconds of each recording, default 120)
# Note: each start ends other running orvit-desktop processes of the current user, as the program does.
set -euo pipefail
build_dir=${1:?build directory}
secs=${LIVE_BENCH_SECS:-120}
warmup=5
root=$(cd "$(dirname "$0")/.." && pwd)
binary="$build_dir/src/app/orvit-desktop"
fake="$build_dir/tests/support/fake_cloud/fake-cloud"

work=$(mktemp -d -t orvit-live-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  "$root/scripts/pulse-test-daemon.sh" stop "$work/daemon" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

PULSE_SERVER=$("$root/scripts/pulse-test-daemon.sh" start "$work/daemon")
export PULSE_SERVER
sox -q -n -r 16000 -c 1 "$work/tone.wav" synth $((2 * (secs + warmup) + 30)) sine 440 vol 0.3
paplay -d orvit_test_speaker "$work/tone.wav" &
pids+=($!)
paplay -d orvit_test_mic_feed "$work/tone.wav" &
pids+=($!)

# shellcheck source=bench/lib/instance.sh
source "$(dirname "$0")/lib/instance.sh"
bench_start_fake_cloud

exec 9>/tmp/orvit-binary.lock
flock 9

# Records for `secs` seconds after the warm-up in a fresh instance, signed in when $1 is "in"; prints the CPU
# seconds the process used over the measured span.
record_cpu() {
  local mode=$1 home="$work/home-$1"
  mkdir -p "$home"
  if [[ "$mode" == in ]]; then
    printf '{"serverUrl":"%s","sessionToken":"tok_test"}' "$cloud_url" > "$home/config.json"
  else
    printf '{"serverUrl":"%s"}' "$cloud_url" > "$home/config.json"
  fi
  bench_start_instance "$home" "$work/app-$mode.log"
  local pid=$instance_pid
  bench_local_post /local-api/meeting/start -H "Content-Type: application/json" -d '{"title":"Bench"}'
  sleep "$warmup"
  local t0 t1
  t0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep "$secs"
  t1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  # Signed in, the recording must be a live meeting streamed over the WebSocket and staged as a backup upload;
  # signed out, neither.
  local live staged
  live=$(grep -l '"remoteTranscriptId": *"' "$home"/spool/*.meta.json 2>/dev/null | wc -l)
  staged=$(grep -l '"stagedUploadId": *"' "$home"/spool/*.meta.json 2>/dev/null | wc -l)
  local stream_failed=0
  grep -q 'live stream not' "$work/app-$mode.log" && stream_failed=1
  if [[ "$mode" == in && ("$live" != 1 || "$staged" != 1 || "$stream_failed" == 1) ]]; then
    echo "live_meeting_cpu: the signed-in recording is not a streamed live meeting with a backup" >&2
    exit 1
  fi
  if [[ "$mode" == out && ("$live" != 0 || "$staged" != 0) ]]; then
    echo "live_meeting_cpu: the signed-out recording has a live meeting or a backup" >&2
    exit 1
  fi
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v d=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f\n", d / hz }'
}

signed_in=$(record_cpu in)
signed_out=$(record_cpu out)
awk -v i="$signed_in" -v o="$signed_out" -v s="$secs" 'BEGIN {
  printf "live_meeting_cpu seconds=%d signed_in_cpu_s_per_min=%.3f (%.2f %% of a core) signed_out_cpu_s_per_min=%.3f (%.2f %% of a core) ratio=%.2f (budgets: ratio 2, 2 %%)\n",
         s, 60 * i / s, 100 * i / s, 60 * o / s, 100 * o / s, (o > 0 ? i / o : 0) }'
