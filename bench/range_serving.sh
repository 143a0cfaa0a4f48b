#!/usr/bin/env bash
# Range serving of a 1 GiB spool recording: orvit-desktop's GET /local-api/spool/{id}/audio against nginx
# (Debian's nginx-light, started here on 127.0.0.1 with a prefix of its own) serving the same file, measured in
# the same run by one client program (bench/localui/range_client.cpp). Budgets: whole-file throughput at least
# 0.3x nginx's; 64 KiB ranges at least 0.5x its requests per second; an open-ended range dropped after 1 MiB reads
# little more than that from the file; resident memory while sending the whole file within 16 MiB of idle.
# Usage: bench/range_serving.sh BUILD_DIR   (RANGE_BENCH_MIB: file size in MiB, default 1024)
# Note: the start ends other running orvit-desktop processes of the current user, as the program does.
set -euo pipefail
build_dir=${1:?build directory}
mib=${RANGE_BENCH_MIB:-1024}
binary="$build_dir/src/app/orvit-desktop"
client="$build_dir/bench/localui/range_client"
nginx=${NGINX:-/usr/sbin/nginx}
[[ -x "$nginx" ]] || { echo "range_serving: $nginx is missing (scripts/install-deps.sh installs nginx-light)" >&2; exit 1; }

work=$(mktemp -d -t orvit-range-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

id=mtg_0123456789ab
mkdir -p "$work/home/spool" "$work/www" "$work/nginx/tmp"
wav="$work/home/spool/$id.wav"
python3 - "$wav" "$mib" <<'PY'
import struct, sys
path, mib = sys.argv[1], int(sys.argv[2])
data = mib * 1024 * 1024 - 44
with open(path, "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 2, 16000, 64000, 4, 16)
            + b"data" + struct.pack("<I", data))
    block = bytes(range(256)) * 4096
    left = data
    while left > 0:
        n = min(left, len(block))
        f.write(block[:n])
        left -= n
PY
cat > "$work/home/spool/$id.meta.json" <<JSON
{"sessionId":"$id","title":"Range bench","providerName":"bench","createdAt":"2026-01-01T00:00:00+00:00","updatedAt":"2026-01-01T00:00:00+00:00","sampleRateHz":16000,"channels":2,"status":"pending_upload","retryCount":0,"lastError":null,"remoteTranscriptId":null,"liveNotes":"","stagedUploadId":null,"stagedByteCursor":0,"stagedChunkIndex":0}
JSON
ln "$wav" "$work/www/$id.wav"
size=$(stat -c %s "$wav")
cat "$wav" > /dev/null  # both servers read from the page cache

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
nginx_port=$(free_port)
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  server { listen 127.0.0.1:$nginx_port; root $work/www; location / { } }
}
CONF
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
pids+=("$nginx_pid")

exec 9>/tmp/orvit-binary.lock
flock 9
env -u DISPLAY -u WAYLAND_DISPLAY ORVIT_DESKTOP_HOME="$work/home" "$binary" >/dev/null 2>&1 &
orvit_pid=$!
pids+=("$orvit_pid")
for _ in $(seq 1 200); do [[ -s "$work/home/instance.json" ]] && break; sleep 0.05; done
read -r port token < <(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["port"], r["uiToken"])' \
  "$work/home/instance.json")
for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && break; sleep 0.05; done

ours=$("$client" "$port" "/local-api/spool/$id/audio" "$size" "$orvit_pid" "x-orvit-desktop-token: $token")
theirs=$("$client" "$nginx_port" "/$id.wav" "$size" "$nginx_pid")
echo "orvit-desktop: $ours"
echo "nginx:         $theirs"
python3 - "$ours" "$theirs" <<'PY'
import sys
def parse(line): return {k: float(v) for k, v in (p.split("=") for p in line.split())}
o, n = parse(sys.argv[1]), parse(sys.argv[2])
growth = (o["peak_rss_kib"] - o["idle_rss_kib"]) / 1024
print(f"range_serving whole={o['whole_mb_s'] / n['whole_mb_s']:.2f}x nginx (budget 0.3x) "
      f"ranges={o['ranges_per_s'] / n['ranges_per_s']:.2f}x nginx (budget 0.5x) "
      f"dropped_read={o['read_mib_per_dropped']:.2f} MiB per 1 MiB read rss_growth={growth:.1f} MiB (budget 16)")
PY
