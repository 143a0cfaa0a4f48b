#!/usr/bin/env bash
# Time from process start to the local UI port accepting connections, whole process, headless. Each run gets a
# fresh data directory; the port is read from "instance.json" as soon as it appears. Prints median and p90.
# Usage: bench/startup_to_port.sh BUILD_DIR [RUNS]   (budget: 100 ms)
# Note: each start ends other running orvit-desktop processes of the current user, as the program does.
set -euo pipefail
build_dir=${1:?build directory}
runs=${2:-40}
binary="$build_dir/src/app/orvit-desktop"
exec python3 - "$binary" "$runs" <<'PY'
import json, os, socket, statistics, subprocess, sys, tempfile, time

binary, runs = sys.argv[1], int(sys.argv[2])
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
samples = []
for _ in range(runs):
    with tempfile.TemporaryDirectory(prefix="orvit-bench-") as home:
        env["ORVIT_DESKTOP_HOME"] = home
        record = os.path.join(home, "instance.json")
        start = time.perf_counter()
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ready = None
        try:
            while time.perf_counter() - start < 10:
                try:
                    with open(record) as f:
                        port = json.load(f)["port"]
                    with socket.create_connection(("127.0.0.1", port), timeout=1):
                        ready = time.perf_counter() - start
                    break
                except (OSError, ValueError, KeyError):
                    time.sleep(0.0005)
        finally:
            proc.kill()
            proc.wait()
        if ready is None:
            sys.exit("orvit-desktop did not open its port within 10 s")
        samples.append(ready * 1000)
samples.sort()
p90 = samples[max(0, int(len(samples) * 0.9) - 1)]
print(f"startup_to_port_ms median={statistics.median(samples):.1f} p90={p90:.1f} min={samples[0]:.1f} "
      f"max={samples[-1]:.1f} runs={len(samples)} (budget 100)")
PY
