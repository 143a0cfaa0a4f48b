#!/usr/bin/env bash
# The packaging of the program, as a user gets it: building the program target builds its windowed module, and
# `cmake --install --strip` into a DESTDIR lays out a stripped program, its module, the desktop entry (with its
# icon and the orvit:// handler) and the icon; then the installed program runs windowed (the windowed binary test,
# pointed at the installed copy, which also checks where the module was loaded from).
# Usage: install_check.sh BUILD_DIR WINDOWED_BINARY_TEST
set -euo pipefail
build=$1
windowed_test=$2
fail() { echo "install check: $*" >&2; exit 1; }

commands=$(ninja -C "$build" -t commands orvit-desktop)
grep -q 'orvit-desktop-windowed\.so' <<<"$commands" ||
  fail "building orvit-desktop does not build orvit-desktop-windowed.so"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr/local --strip >/dev/null
root="$stage/usr/local"

program="$root/bin/orvit-desktop"
module=$(find "$root/lib" 2>/dev/null -path '*/orvit-desktop/orvit-desktop-windowed.so' -type f || true)
entry="$root/share/applications/orvit-desktop.desktop"
icon="$root/share/icons/hicolor/scalable/apps/orvit-desktop.svg"
[[ -x "$program" ]] || fail "no program at $program"
[[ -n "$module" ]] || fail "no windowed module under $root/lib"
[[ -f "$entry" ]] || fail "no desktop entry"
[[ -f "$icon" ]] || fail "no icon"
grep -qx 'Icon=orvit-desktop' "$entry" || fail "the desktop entry names no icon"
grep -qx 'MimeType=x-scheme-handler/orvit;' "$entry" || fail "the desktop entry handles no orvit:// links"
grep -q '<svg' "$icon" || fail "the icon is not SVG"
for file in "$program" "$module"; do
  if readelf -S "$file" | grep -q '\.debug_info'; then fail "$file keeps its debug information"; fi
done
# The install registers nothing with the desktop by itself.
[[ ! -e "$root/share/applications/mimeinfo.cache" ]] || fail "the install ran update-desktop-database"

ORVIT_DESKTOP_BINARY="$program" "$windowed_test" --gtest_brief=1
