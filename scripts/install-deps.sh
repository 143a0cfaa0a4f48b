#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the program and the tests need. Safe to run again: it calls
# apt-get only when a package is missing. Runs as root (or through sudo) with no standard input.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config make git clang-format
  # libraries of the program
  libboost1.81-dev libboost-url1.81-dev libssl-dev libcurl4-openssl-dev ca-certificates
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libpulse-dev libglib2.0-dev libx11-dev libxi-dev libxtst-dev libnotify-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev curl locales
  pulseaudio pulseaudio-utils espeak-ng sox xvfb x11-utils procps dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq </dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
