#!/usr/bin/env bash
# Builds both trees and runs every test: natively, and under Wine with a display.
# Extra arguments go to ctest (for instance -R disk_file or -L wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STAGELIFT_BUILD:-$root/build}
bash "$root/tools/build.sh"

prefix=$build/win/wineprefix
"$root/tools/wine-prefix.sh" "$prefix"

xvfb_pid=""
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# A message box needs a display: without one, Wine's MessageBoxA returns at once.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 190); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then break; fi
  done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
fi

# One wineserver for the whole run, so each process start costs milliseconds.
# (One that is already running for the prefix serves as well.)
WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1 || true

# Tests labelled "large" (gigabyte files) stay out of the run unless the arguments name
# them: bash tools/test.sh -L large.
exclude=(-LE large)
for arg in "$@"; do
  case $arg in *large*) exclude=() ;; esac
done
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${exclude[@]}" "$@"
