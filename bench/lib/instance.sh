# shellcheck shell=bash disable=SC2154,SC2034
# Shared steps of the whole-process benchmarks that drive orvit-desktop against the fake-cloud program. Sourced by
# the bench scripts, which define `work` (a scratch folder), `pids` (processes ended on exit), `binary` and `fake`.

# Starts the fake-cloud program without body records; sets `cloud_url`.
bench_start_fake_cloud() {
  [[ -x "$fake" ]] || { echo "$(basename "$0"): $fake is missing (configure with the tests)" >&2; exit 1; }
  mkfifo "$work/fake.out"
  "$fake" --no-body-records > "$work/fake.out" &
  pids+=($!)
  read -r cloud_url < "$work/fake.out"
}

# Starts a headless instance on the data folder $1 with its output in $2, further arguments being VAR=value entries
# of its environment; waits for its instance record and sets `instance_pid`, `instance_port` and `instance_token`.
bench_start_instance() {
  local home=$1 log=$2
  shift 2
  env -u DISPLAY -u WAYLAND_DISPLAY ORVIT_DESKTOP_HOME="$home" "$@" "$binary" >"$log" 2>&1 &
  instance_pid=$!
  pids+=("$instance_pid")
  for _ in $(seq 1 200); do [[ -s "$home/instance.json" ]] && break; sleep 0.05; done
  [[ -s "$home/instance.json" ]] || { echo "$(basename "$0"): orvit-desktop did not start" >&2; exit 1; }
  read -r instance_port instance_token < <(python3 -c \
    'import json,sys; r=json.load(open(sys.argv[1])); print(r["port"], r["uiToken"])' "$home/instance.json")
}

# POSTs to the instance's local path $1, its answer into $work/answer.json; further arguments go to curl (the body).
# Exits the script unless the answer is 200.
bench_local_post() {
  local path=$1
  shift
  local status
  status=$(curl -sS -o "$work/answer.json" -w '%{http_code}' -H "Host: 127.0.0.1:$instance_port" \
    -H "x-orvit-desktop-token: $instance_token" "$@" "http://127.0.0.1:$instance_port$path")
  [[ "$status" == 200 ]] || { echo "$(basename "$0"): $path answered $status: $(cat "$work/answer.json")" >&2; exit 1; }
}
