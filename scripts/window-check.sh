#!/bin/bash
# The window as a person and a screen reader meet it, under Xvfb: pictures of
# its states (tests/window_screenshots.cpp, and the whole screen with the
# program running), then its accessibility tree read over AT-SPI
# (scripts/window_accessibility.py), which fails on a control without a name.
#
#   scripts/window-check.sh [BUILD_DIR] [OUT_DIR]
# Needs: xvfb-run, dbus-run-session, at-spi2-core, python3-pyatspi,
# imagemagick (scripts/install-deps.sh --tests).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
out=${2:-/tmp/doi-harvest-window-check}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cmake --build "$build" --target doi-harvest window_screenshots >/dev/null

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

export build out here
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c '
  set -euo pipefail
  "$build/bin/window_screenshots" "$out"
  QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$build/bin/doi-harvest" &
  program=$!
  status=0
  /usr/bin/python3 "$here/window_accessibility.py" doi-harvest > "$out/accessibility.txt" || status=$?
  import -window root "$out/0-screen.png"
  kill "$program"
  wait "$program" || true
  cat "$out/accessibility.txt"
  exit "$status"
'
