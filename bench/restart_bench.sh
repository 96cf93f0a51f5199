#!/usr/bin/env bash
# The cost of the restart requests under Wine (prints figures; not a test), in a Wine
# prefix of its own, whose delayed-move list it empties before and after.
#
# First bench/restart_bench.cc: the delayed move's cost per file, and per entry that
# earlier runs left listed, against the plan that records a run's 2,000 files in one
# rewrite, and its withdrawal. Then the launcher itself, packed with 2,000 files of 2 KB
# and run six times in a row with no restart between, so that each run finds the
# requests of those before it: the times of the first and the sixth run. LAUNCHER, when
# given, is another build of Installer.exe to pack instead (an older one, to compare).
# Usage: bench/restart_bench.sh [LAUNCHER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STAGELIFT_BUILD:-$root/build}
bash "$root/tools/build.sh" >/dev/null

win=$build/win
launcher=${1:-$win/src/bootstrap/Installer.exe}
pack=$build/native/pack/stagelift-pack
prefix=$build/bench/wineprefix-restart
"$root/tools/wine-prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
forget() {
  wine reg delete 'HKLM\System\CurrentControlSet\Control\Session Manager' \
    /v PendingFileRenameOperations /f </dev/null >/dev/null 2>&1 || true
}
wineserver -p </dev/null >/dev/null 2>&1
trap 'forget; wineserver -k >/dev/null 2>&1 || true; rm -rf /dev/shm/stagelift-restart-bench' EXIT
forget

work=$prefix/drive_c/bench
rm -rf "$work" && mkdir -p "$work/files"
if [ -d /dev/shm ] && [ "$(df --output=avail -k /dev/shm | tail -1)" -gt 200000 ]; then
  rm -rf /dev/shm/stagelift-restart-bench && mkdir /dev/shm/stagelift-restart-bench
  ln -s /dev/shm/stagelift-restart-bench "$work/temp"
  echo "temporary folder: in memory (/dev/shm)"
else
  mkdir -p "$work/temp"
  echo "temporary folder: on disk"
fi
for variable in TEMP TMP; do
  wine reg add 'HKCU\Environment' /v "$variable" /d 'C:\bench\temp' /f </dev/null >/dev/null 2>&1
done

echo "== the requests themselves (bench/restart_bench.cc)"
mkdir -p "$work/requests"
wine "$win/bench/restart_bench.exe" 'C:\bench\requests' </dev/null 2>&1 | tr -d '\r'
forget

echo "== the launcher with 2,000 files of 2 KB, six runs with no restart between"
for i in $(seq -w 1 2000); do head -c 1536 /dev/urandom | base64 -w 76 >"$work/files/f$i.txt"; done
cp "$win/bench/nothing.exe" "$work/nothing.exe"
"$pack" -q -o "$work/many.exe" --launcher "$launcher" \
  "$work"/files/*.txt --name program.exe "$work/nothing.exe"
wine cmd /c exit </dev/null >/dev/null 2>&1
times=()
for run in 1 2 3 4 5 6; do
  start=$(date +%s%N)
  wine "$work/many.exe" </dev/null >/dev/null 2>&1
  end=$(date +%s%N)
  times+=($(((end - start) / 1000000)))
  listed=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
    /v PendingFileRenameOperations </dev/null 2>/dev/null | tr -d '\r' | wc -c)
  echo "run $run: ${times[-1]} ms; the list then holds about $listed characters as reg prints them"
done
awk -v a="${times[5]}" -v b="${times[0]}" \
  'BEGIN { printf "sixth run / first run: %.3f (target at most 1.1)\n", a / b }'
