#!/usr/bin/env bash
# Starts or stops a private PulseAudio daemon for the audio tests, isolated from any desktop sound server:
#   pulse-test-daemon.sh start DIR   # socket DIR/native; prints the PULSE_SERVER value on success
#   pulse-test-daemon.sh stop DIR
#   pulse-test-daemon.sh fixture-start DIR  # as start, but outside CI (CI != "true") a daemon that cannot start
#                                           # is not an error: the tests that need it then skip themselves
# Devices: "orvit_test_speaker" (a null sink, the default sink: the virtual speaker whose monitor is the system
# audio) and "orvit_test_mic" (the default source: a real source remapped from the monitor of the null sink
# "orvit_test_mic_feed", so audio played into that sink is what the virtual microphone hears).
# Works as root too: the daemon runs in per-user mode (--system=false) with its own HOME and runtime directory.
# When the daemon cannot start, `start` exits 1 with its log on standard error.
set -euo pipefail

action=${1:-}
dir=${2:-}
if [[ -z "$action" || -z "$dir" ]]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
pid_file="$dir/daemon.pid"
socket="$dir/native"

stop_daemon() {
  if [[ -f "$pid_file" ]]; then
    local pid
    pid=$(cat "$pid_file")
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$pid_file"
  fi
  rm -f "$socket"
}

case "$action" in
  stop)
    stop_daemon
    exit 0
    ;;
  start | fixture-start) ;;
  *)
    echo "unknown action: $action" >&2
    exit 2
    ;;
esac

command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed" >&2; exit 1; }
command -v pactl >/dev/null || { echo "pactl is not installed" >&2; exit 1; }
stop_daemon
mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
chmod 700 "$dir/runtime" "$dir/state" "$dir/home"

cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=orvit_test_speaker sink_properties=device.description=Orvit_Test_Speaker
load-module module-null-sink sink_name=orvit_test_mic_feed sink_properties=device.description=Orvit_Test_Mic_Feed
load-module module-remap-source source_name=orvit_test_mic master=orvit_test_mic_feed.monitor source_properties=device.description=Orvit_Test_Microphone
set-default-sink orvit_test_speaker
set-default-source orvit_test_mic
PA

# setsid keeps the daemon out of the caller's process group (CTest kills that group when the set-up test ends).
env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" \
  PULSE_STATE_PATH="$dir/state" \
  setsid pulseaudio --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit=yes --use-pid-file=no \
  -n -F "$dir/default.pa" --log-target=file:"$dir/daemon.log" </dev/null >/dev/null 2>&1 &
echo $! >"$pid_file"

for _ in $(seq 100); do
  if pactl --server="unix:$socket" info >/dev/null 2>&1; then
    echo "unix:$socket"
    exit 0
  fi
  if ! kill -0 "$(cat "$pid_file")" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
echo "the private PulseAudio daemon did not start; its log:" >&2
cat "$dir/daemon.log" >&2 2>/dev/null || true
stop_daemon
if [[ "$action" == fixture-start && "${CI:-}" != "true" ]]; then
  echo "not in CI: the tests that need the daemon will skip" >&2
  exit 0
fi
exit 1
