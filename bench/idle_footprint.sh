#!/usr/bin/env bash
# An idle headless instance over a minute (IDLE_SECONDS to change the span) beside IDLE_OTHER_PROCESSES (150)
# other processes of the user: its CPU, its thread wake-ups per second summed over threads (voluntary and
# involuntary context switches from /proc/PID/task/*/status, with the busiest threads by name), and its resident
# memory. Once with call detection on (the default settings) and once with it off.
# Usage: bench/idle_footprint.sh BUILD_DIR [BASELINE_BINARY]   (a baseline, e.g. an earlier build, is measured
# the same way in the same run, each of its runs right after the same run of this build)
# IDLE_SOUND_SERVER=1 runs it beside a private sound server (scripts/pulse-test-daemon.sh) with nothing playing;
# otherwise it runs with whatever PULSE_SERVER names (unset it for a machine without one).
# Budgets: CPU <= 0.05 % of a core, wake-ups <= 2 per second (the monitor's 1.25 s tick is the floor), RSS <= 25 MB.
# Run it inside a private PID namespace (`unshare --pid --fork --mount-proc`): the start ends other running
# orvit-desktop processes of the current user, as the program does, and the count of processes is then exact.
set -euo pipefail
build_dir=${1:?build directory}
seconds=${IDLE_SECONDS:-60}
others=${IDLE_OTHER_PROCESSES:-150}
binary="$build_dir/src/app/orvit-desktop"
baseline=${2:-}
hz=$(getconf CLK_TCK)

pulse_dir=""
if [[ "${IDLE_SOUND_SERVER:-0}" == 1 ]]; then
  pulse_dir=$(mktemp -d -t orvit-idle-pulse-XXXXXX)
  PULSE_SERVER=$("$(dirname "$0")/../scripts/pulse-test-daemon.sh" start "$pulse_dir")
  export PULSE_SERVER
fi

other_pids=()
for _ in $(seq 1 "$others"); do
  sleep 100000 &
  other_pids+=($!)
done
pid=""
home=""
cleanup() {
  [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  [[ -n "$home" ]] && rm -rf "$home"
  kill "${other_pids[@]}" 2>/dev/null || true
  wait "${other_pids[@]}" 2>/dev/null || true
  [[ -n "$pulse_dir" ]] && { "$(dirname "$0")/../scripts/pulse-test-daemon.sh" stop "$pulse_dir" || true; rm -rf "$pulse_dir"; }
  true
}
trap cleanup EXIT

# Sum of the context switches of every thread; with "by-name", one line per thread name instead.
switches() {
  for task in /proc/"$pid"/task/*; do
    name=$(cat "$task/comm" 2>/dev/null) || continue
    n=$(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$task/status" 2>/dev/null) || continue
    echo "$name $n"
  done | awk -v mode="${1:-}" '{s[$1] += $2; t += $2} END {
    if (mode == "by-name") { for (k in s) print k, s[k] } else print t }'
}

measure() {
  local label=$1 detection=$2 program=$3
  home=$(mktemp -d -t orvit-idle-XXXXXX)
  [[ "$detection" == off ]] && echo '{"callDetectionEnabled": false}' >"$home/config.json"
  env -u DISPLAY -u WAYLAND_DISPLAY ORVIT_DESKTOP_HOME="$home" "$program" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 200); do [[ -s "$home/instance.json" ]] && break; sleep 0.05; done
  [[ -s "$home/instance.json" ]] || { echo "orvit-desktop did not start" >&2; exit 1; }
  sleep 2  # start-up work (spool recovery, the first ticks) is not idle
  local t0 w0 by0 t1 w1 by1 rss
  t0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  w0=$(switches)
  by0=$(switches by-name)
  sleep "$seconds"
  t1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  w1=$(switches)
  by1=$(switches by-name)
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  awk -v l="$label" -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" -v w=$((w1 - w0)) -v rss="$rss" \
    -v n="$(ls /proc | grep -c '^[0-9]')" 'BEGIN {
    printf "idle_footprint %s processes=%d seconds=%d cpu_percent=%.3f wakeups_per_s=%.2f rss_mb=%.1f\n",
           l, n, s, 100 * d / hz / s, w / s, rss / 1024 }'
  join <(sort <<<"$by0") <(sort <<<"$by1") | awk -v s="$seconds" '{ printf "  %-16s %.2f/s\n", $1, ($3 - $2) / s }' |
    sort -k2 -rn | head -5
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  rm -rf "$home"
  home=""
}

if [[ -n "${PULSE_SERVER:-}" ]]; then echo "idle_footprint sound_server=$PULSE_SERVER"; else echo "idle_footprint sound_server=default"; fi
for detection in on off; do
  measure "detection_$detection" "$detection" "$binary"
  [[ -n "$baseline" ]] && measure "baseline_detection_$detection" "$detection" "$baseline"
done
