#!/usr/bin/env bash
# Runs every benchmark program built under BUILD_DIR/bench, then the whole-process measurements (bench/*.sh).
set -euo pipefail
build_dir=${1:-build/release}
status=0
while IFS= read -r -d '' prog; do
  echo "== $(basename "$prog")"
  "$prog" --benchmark_counters_tabular=true || status=1
done < <(find "$build_dir/bench" -type f -executable -name 'bench_*' -print0 | sort -z)
for script in bench/*.sh; do
  [[ -e "$script" ]] || continue
  echo "== $(basename "$script")"
  "$script" "$build_dir" || status=1
done
exit $status
