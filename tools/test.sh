#!/usr/bin/env bash
# Builds both trees and runs every test: natively, and under Wine with a display.
# Extra arguments go to ctest (for instance -R disk_file or -L wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STAGELIFT_BUILD:-$root/build}
bash "$root/tools/build.sh"

prefix=$build/win/wineprefix
[ -d "$prefix" ] || echo "test: making the Wine prefix $prefix"
"$root/tools/wine-prefix.sh" "$prefix"

xvfb_pid=""
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# A message box needs a display: without one, Wine's MessageBoxA returns at once.
# Xvfb picks a free display itself and writes its number once it accepts clients, so two
# runs started at once never take the same one.
if [ -z "${DISPLAY:-}" ]; then
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  n=$(tr -d '\n' <"$display_file")
  rm -f "$display_file"
  if [ -z "$n" ]; then
    echo "test: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$n"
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
