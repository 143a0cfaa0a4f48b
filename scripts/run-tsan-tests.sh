#!/usr/bin/env bash
# Runs GoogleTest binaries under ThreadSanitizer, JOBS processes at a time, each binary cut into JOBS shards
# (GoogleTest's own sharding: every test runs once, in exactly one shard). The threading tests mostly wait on their
# own threads and timers, so one binary after another leaves the cores idle; the sanitized CTest set already runs
# the same tests side by side. Each shard's output is printed whole when it ends; after the first failure no
# further shard starts, and the run fails once those still running have ended.
#   run-tsan-tests.sh JOBS SUPPRESSIONS BINARY...
set -uo pipefail

if (($# < 3)); then
  echo "usage: $0 JOBS SUPPRESSIONS BINARY..." >&2
  exit 2
fi
jobs=$1
suppressions=$2
shift 2
((jobs >= 1)) || jobs=1

out_dir=$(mktemp -d)
trap 'rm -rf "$out_dir"' EXIT

declare -A names=() logs=()
failed=0
count=0

# Waits for one shard to end, prints its output and records a failure.
reap() {
  local pid status=0
  wait -n -p pid || status=$?
  echo "--- ${names[$pid]} (exit $status)"
  cat "$out_dir/${logs[$pid]}"
  ((status == 0)) || failed=1
  unset "names[$pid]"
}

for binary in "$@"; do
  for ((index = 0; index < jobs; index++)); do
    while ((${#names[@]} >= jobs)); do reap; done
    ((failed == 0)) || break 2
    count=$((count + 1))
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$index \
      TSAN_OPTIONS="halt_on_error=1 suppressions=$suppressions" \
      timeout 900 "$binary" --gtest_brief=1 >"$out_dir/$count.log" 2>&1 &
    names[$!]="$binary shard $((index + 1))/$jobs"
    logs[$!]=$count.log
  done
done
while ((${#names[@]} > 0)); do reap; done
exit $failed
