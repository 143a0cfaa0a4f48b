#!/usr/bin/env bash
# Memory of a file import: the peak resident size (VmHWM) of orvit-desktop across a 500 MiB import through
# POST /local-api/upload-file (curl, multipart) against the same for a 5 MiB import, each in a fresh process
# signed in to the fake cloud (a process of its own). Budget: ratio at most 1.1 (the file streams to its staged
# copy and from there in chunks; it is never held whole).
# Usage: bench/import_memory.sh BUILD_DIR   (IMPORT_BENCH_MIB: the large size in MiB, default 500)
# Note: each start ends other running orvit-desktop processes of the current user, as the program does.
set -euo pipefail
build_dir=${1:?build directory}
large_mib=${IMPORT_BENCH_MIB:-500}
binary="$build_dir/src/app/orvit-desktop"
fake="$build_dir/tests/support/fake_cloud/fake-cloud"
work=$(mktemp -d -t orvit-import-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/lib/instance.sh
source "$(dirname "$0")/lib/instance.sh"
bench_start_fake_cloud

exec 9>/tmp/orvit-binary.lock
flock 9

# Imports a file of $1 MiB into a fresh instance and prints its VmHWM in KiB.
import_hwm() {
  local mib=$1 home="$work/home-$1"
  mkdir -p "$home" "$work/tmp"
  printf '{"serverUrl":"%s","sessionToken":"tok_test"}' "$cloud_url" > "$home/config.json"
  head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/import.wav"
  bench_start_instance "$home" /dev/null TMPDIR="$work/tmp"
  bench_local_post /local-api/upload-file -F "file=@$work/import.wav;type=audio/wav" -F "title=Bench $mib MiB"
  awk '/^VmHWM:/ {print $2}' "/proc/$instance_pid/status"
  kill "$instance_pid"
  wait "$instance_pid" 2>/dev/null || true
  rm -f "$work/import.wav"
}

small=$(import_hwm 5)
large=$(import_hwm "$large_mib")
awk -v s="$small" -v l="$large" -v mib="$large_mib" 'BEGIN {
  printf "import_memory vmhwm_5mib=%.1f MiB vmhwm_%dmib=%.1f MiB ratio=%.2f (budget 1.1)\n", s / 1024, mib, l / 1024, l / s }'
