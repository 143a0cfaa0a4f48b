#!/usr/bin/env bash
# Resident memory and CPU of an idle headless instance over a minute (IDLE_SECONDS to change the span).
# Usage: bench/idle_footprint.sh BUILD_DIR   (budgets: under 60 MB resident, near 0 % CPU)
# Note: the start ends other running orvit-desktop processes of the current user, as the program does.
set -euo pipefail
build_dir=${1:?build directory}
seconds=${IDLE_SECONDS:-60}
binary="$build_dir/src/app/orvit-desktop"
home=$(mktemp -d -t orvit-idle-XXXXXX)
env -u DISPLAY -u WAYLAND_DISPLAY ORVIT_DESKTOP_HOME="$home" "$binary" >/dev/null 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"; }
trap cleanup EXIT
for _ in $(seq 1 200); do [[ -s "$home/instance.json" ]] && break; sleep 0.05; done
[[ -s "$home/instance.json" ]] || { echo "orvit-desktop did not start" >&2; exit 1; }
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
peak=0
for _ in $(seq 1 "$seconds"); do
  sleep 1
  r=$(rss_kb)
  ((r > peak)) && peak=$r
done
t1=$(ticks)
awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" -v rss="$(rss_kb)" -v peak="$peak" 'BEGIN {
  printf "idle_footprint seconds=%d cpu_percent=%.3f rss_mb=%.1f peak_rss_mb=%.1f (budgets: 60 MB, ~0 %%)\n",
         s, 100 * d / hz / s, rss / 1024, peak / 1024 }'
