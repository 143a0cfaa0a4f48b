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
[[ -x "$fake" ]] || { echo "import_memory: $fake is missing (configure with the tests)" >&2; exit 1; }

work=$(mktemp -d -t orvit-import-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/fake.out"
"$fake" --no-body-records > "$work/fake.out" &
pids+=($!)
read -r cloud_url < "$work/fake.out"

exec 9>/tmp/orvit-binary.lock
flock 9

# Imports a file of $1 MiB into a fresh instance and prints its VmHWM in KiB.
import_hwm() {
  local mib=$1 home="$work/home-$1"
  mkdir -p "$home" "$work/tmp"
  printf '{"serverUrl":"%s","sessionToken":"tok_test"}' "$cloud_url" > "$home/config.json"
  head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/import.wav"
  env -u DISPLAY -u WAYLAND_DISPLAY ORVIT_DESKTOP_HOME="$home" TMPDIR="$work/tmp" "$binary" >/dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 1 200); do [[ -s "$home/instance.json" ]] && break; sleep 0.05; done
  local port token
  read -r port token < <(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["port"], r["uiToken"])' \
    "$home/instance.json")
  local status
  status=$(curl -sS -o "$work/answer.json" -w '%{http_code}' -H "Host: 127.0.0.1:$port" \
    -H "x-orvit-desktop-token: $token" -F "file=@$work/import.wav;type=audio/wav" -F "title=Bench $mib MiB" \
    "http://127.0.0.1:$port/local-api/upload-file")
  [[ "$status" == 200 ]] || { echo "import_memory: import of $mib MiB answered $status: $(cat "$work/answer.json")" >&2; exit 1; }
  awk '/^VmHWM:/ {print $2}' "/proc/$pid/status"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  rm -f "$work/import.wav"
}

small=$(import_hwm 5)
large=$(import_hwm "$large_mib")
awk -v s="$small" -v l="$large" -v mib="$large_mib" 'BEGIN {
  printf "import_memory vmhwm_5mib=%.1f MiB vmhwm_%dmib=%.1f MiB ratio=%.2f (budget 1.1)\n", s / 1024, mib, l / 1024, l / s }'
