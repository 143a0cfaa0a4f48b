#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running the program need; with --test also those of the tests
# and benchmarks, and the npm packages of the page tests (tests/pages, pinned by its lock file). `make run` and
# `make release` call it plain, `make test` and `make build` with --test. Safe to run again: it calls apt-get only
# when a package is missing and npm only when tests/pages/node_modules does not match the lock. Runs as root (or
# through sudo) with no standard input.
set -euo pipefail

with_tests=false
case "${1:-}" in
  "") ;;
  --test) with_tests=true ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config make git
  # libraries of the program
  libboost1.81-dev libboost-url1.81-dev libssl-dev libcurl4-openssl-dev ca-certificates
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libpulse-dev libglib2.0-dev libx11-dev libxcb1-dev libxi-dev libxtst-dev libnotify-dev libgtk-3-dev
  # the windowed shell: WebKitGTK 4.1 (with GTK 3) and the tray item; GStreamer plays meeting audio (M4A via libav)
  libwebkit2gtk-4.1-dev libayatana-appindicator3-dev gstreamer1.0-plugins-good gstreamer1.0-libav
)
if $with_tests; then
  packages+=(
    # formatting check, tests and benchmarks (lld links the test builds)
    clang-format lld libgtest-dev libgmock-dev libbenchmark-dev curl locales nginx-light
    pulseaudio pulseaudio-utils espeak-ng sox xvfb x11-utils x11-xkb-utils procps dbus-daemon
    # the page tests drive Debian's browser; playwright-core downloads none. WebKitGTK's WebDriver runs them in the
    # windowed program's engine too (MiniBrowser comes with libwebkit2gtk-4.1)
    chromium webkit2gtk-driver
  )
  # Debian's Node.js for the page tests, only when a node or npm command is missing: a Node.js that carries its
  # own npm conflicts with Debian's npm package.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    packages+=(nodejs npm)
  fi
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} > 0)); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq </dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

$with_tests || exit 0

# The page tests' npm packages, installed exactly as the lock file says. A stamp with the lock's checksum tells
# whether node_modules still matches it (npm ci removes node_modules, stamp included, before it installs).
pages_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/pages" && pwd)"
lock_sum=$(sha256sum "$pages_dir/package-lock.json" | cut -d' ' -f1)
stamp="$pages_dir/node_modules/.orvit-lock-sha256"
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$lock_sum" ]]; then
  echo "install-deps: installing the page tests' npm packages"
  (cd "$pages_dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts </dev/null)
  echo "$lock_sum" >"$stamp"
fi
