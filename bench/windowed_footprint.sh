#!/usr/bin/env bash
# Proportional memory (PSS), private memory (USS: PSS moves with what other programs on the machine share, USS
# does not) and CPU time of an idle windowed instance under a private Xvfb, the program and its WebKit processes
# apart and together, beside a headless run of the same length. The pages load during a warm-up (WARMUP_SECONDS,
# default 15), then the idle span is measured (IDLE_SECONDS, default 60). RUNS (default 3) runs of each form, and
# the median of their totals.
# Usage: bench/windowed_footprint.sh BUILD_DIR   (budget: windowed total under 200 MB PSS, idle CPU near 0)
# Note: the start ends other running orvit-desktop processes of the current user, as the program does.
set -euo pipefail
build_dir=${1:?build directory}
warmup=${WARMUP_SECONDS:-15}
seconds=${IDLE_SECONDS:-60}
binary="$build_dir/src/app/orvit-desktop"
work=$(mktemp -d -t orvit-windowed-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A private X server; its display number comes back on a pipe (-displayfd).
exec {xfd}<> <(:)
Xvfb -displayfd "$xfd" -nolisten tcp -screen 0 1600x1000x24 >/dev/null 2>&1 &
pids+=($!)
read -r -t 30 -u "$xfd" display_number
display=":$display_number"

pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
uss_kb() { awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s + 0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
children() { pgrep -P "$1" || true; }
hz=$(getconf CLK_TCK)

# Runs one form; prints "<form> program_pss_mb=.. webkit_pss_mb=.. total_pss_mb=.. cpu_seconds=.. processes=..".
measure() {
  local form=$1
  local home="$work/$form"
  mkdir -p "$home"
  local env_args=(ORVIT_DESKTOP_HOME="$home" NO_AT_BRIDGE=1)
  if [[ $form == windowed ]]; then
    env_args+=(DISPLAY="$display")
    env -u WAYLAND_DISPLAY "${env_args[@]}" "$binary" >/dev/null 2>&1 &
  else
    env -u DISPLAY -u WAYLAND_DISPLAY "${env_args[@]}" "$binary" >/dev/null 2>&1 &
  fi
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 1 200); do [[ -s "$home/instance.json" ]] && break; sleep 0.05; done
  [[ -s "$home/instance.json" ]] || { echo "orvit-desktop did not start ($form)" >&2; exit 1; }
  sleep "$warmup"
  kill -0 "$pid" 2>/dev/null || { echo "orvit-desktop ended during the warm-up ($form)" >&2; exit 1; }
  local all=("$pid" $(children "$pid"))
  local t0=0 t1=0
  for p in "${all[@]}"; do t0=$((t0 + $(ticks "$p"))); done
  sleep "$seconds"
  for p in "${all[@]}"; do t1=$((t1 + $(ticks "$p"))); done
  kill -0 "$pid" 2>/dev/null || { echo "orvit-desktop ended during the measurement ($form)" >&2; exit 1; }
  local own kids=0 own_uss kids_uss=0
  own=$(pss_kb "$pid")
  own_uss=$(uss_kb "$pid")
  for p in "${all[@]:1}"; do
    kids=$((kids + $(pss_kb "$p")))
    kids_uss=$((kids_uss + $(uss_kb "$p")))
  done
  local names
  names=$(for p in "${all[@]:1}"; do cat "/proc/$p/comm" 2>/dev/null; done | sort | uniq -c | awk '{printf "%s%sx%s", sep, $1, $2; sep=","}')
  awk -v f="$form" -v own="$own" -v kids="$kids" -v ou="$own_uss" -v ku="$kids_uss" -v d=$((t1 - t0)) -v hz="$hz" \
    -v s="$seconds" -v n="${names:-none}" 'BEGIN {
    printf "%s_footprint idle_seconds=%d program_pss_mb=%.1f webkit_pss_mb=%.1f total_pss_mb=%.1f total_uss_mb=%.1f cpu_seconds=%.2f cpu_percent=%.3f children=%s\n",
           f, s, own / 1024, kids / 1024, (own + kids) / 1024, (ou + ku) / 1024, d / hz, 100 * d / hz / s, n }'
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

runs=${RUNS:-3}
# The median of a field over the runs' lines of one form.
median_of() {
  grep "^$1_footprint" "$work/lines" | sed -n "s/.* $2=\([0-9.]*\).*/\1/p" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
: >"$work/lines"
for _ in $(seq 1 "$runs"); do
  measure windowed | tee -a "$work/lines"
  measure headless | tee -a "$work/lines"
done
for form in windowed headless; do
  echo "${form}_median runs=$runs total_pss_mb=$(median_of "$form" total_pss_mb) total_uss_mb=$(median_of "$form" total_uss_mb)"
done
echo "(budget: windowed total under 200 MB PSS with one shared web process; idle CPU near 0)"
