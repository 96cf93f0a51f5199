#!/usr/bin/env bash
# The launcher's benchmark under Wine (prints figures; not a test).
#
# Three payloads, each run alternately against a yardstick on the same packed file:
#   large  about 200 MB of real Windows binaries (Wine's own DLLs) in about 20 files;
#   small  two libraries and a program, about 1.5 MB inflated;
#   empty  a launcher whose payload has no rows, against a program that does nothing.
# The yardstick (bench/yardstick.cc) does only the unavoidable work: one read, one
# uncompress and one write per file, then the start of the program.
# Usage: bench/launch_bench.sh [RUNS]   (default 10 rounds after one warm-up)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STAGELIFT_BUILD:-$root/build}
runs=${1:-10}
bash "$root/tools/build.sh" >/dev/null

win=$build/win
pack=$build/native/pack/stagelift-pack
prefix=$build/bench/wineprefix
"$root/tools/wine-prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf /dev/shm/stagelift-bench-temp' EXIT

work=$prefix/drive_c/bench
rm -rf "$work" && mkdir -p "$work/large" "$work/small"
# The temporary folder lies in memory where it can: writing back 200 MB per run to disk
# makes the times of the same program vary by more than the differences measured.
if [ -d /dev/shm ] && [ "$(df --output=avail -k /dev/shm | tail -1)" -gt 1000000 ]; then
  rm -rf /dev/shm/stagelift-bench-temp && mkdir /dev/shm/stagelift-bench-temp
  ln -s /dev/shm/stagelift-bench-temp "$work/temp"
  echo "temporary folder: in memory (/dev/shm)"
else
  mkdir -p "$work/temp"
  echo "temporary folder: on disk"
fi
dlls=/usr/lib/i386-linux-gnu/wine/i386-windows
cp "$win/bench/nothing.exe" "$work/nothing.exe"
# Wine takes a user's temporary folder from the registry, as Windows does.
for variable in TEMP TMP; do
  wine reg add 'HKCU\Environment' /v "$variable" /d 'C:\bench\temp' /f </dev/null >/dev/null 2>&1
done

# Large: the biggest Windows binaries on the machine (Wine's DLLs and the mingw-w64
# runtime), one of each name, until about 200 MB, and the do-nothing program last.
total=0
ls -S $(find "$dlls" /usr/lib/gcc/i686-w64-mingw32 -name '*.dll' -size +1M) 2>/dev/null |
  awk -F/ '!seen[$NF]++' >"$work/pool"
while read -r f; do
  [ "$total" -ge 200000000 ] && break
  cp "$f" "$work/large/"
  total=$((total + $(stat -c %s "$f")))
done <"$work/pool"
# Small: two libraries of about 350 KB and 245 KB, and a program of about 1 MB.
pick() { ls -l "$dlls"/*.dll | awk -v lo="$1" -v hi="$2" '$5>=lo && $5<=hi {print $9; exit}'; }
cp "$(pick 330000 370000)" "$(pick 230000 260000)" "$work/small/"
head -c 750000 /dev/urandom | base64 -w 76 >"$work/small/program-data.txt"

"$pack" -o "$work/large.exe" --launcher "$win/src/bootstrap/Installer.exe" "$work"/large/*.dll \
  --name zz-program.exe "$work/nothing.exe"
"$pack" -o "$work/small.exe" --launcher "$win/src/bootstrap/Installer.exe" "$work"/small/*.dll \
  "$work/small/program-data.txt" --name program.exe "$work/nothing.exe"
# An empty payload: the bare image with a trailer of no rows.
cp "$win/src/bootstrap/Installer.exe" "$work/empty.exe"
size=$(stat -c %s "$work/empty.exe")
/usr/bin/python3 - "$work/empty.exe" "$size" <<'PY'
import struct, sys
with open(sys.argv[1], "ab") as f:
    f.write(struct.pack("<III4s", int(sys.argv[2]), 0, int(sys.argv[2]), b"LnPk"))
PY
cp "$win/bench/yardstick.exe" "$work/"

for name in large small; do
  rows=$("$pack" list "$work/$name.exe" | sed '1d;$d' | wc -l)
  echo "$name payload: $rows files, $(stat -c %s "$work/$name.exe") bytes packed, $(du -cb "$work/$name"/* "$work/nothing.exe" | tail -1 | cut -f1) bytes inflated"
done
"$pack" list "$work/large.exe" | sed '1d;$d' | sort -k3 -n | tail -1 |
  awk '{print "largest row of large: " $1 ", stored " $2 " bytes, inflated " $3 " bytes"}'

run() {
  local out
  out=$(mktemp)
  wine "$win/bench/bench_driver.exe" "$runs" 'C:\bench\temp' "$@" >"$out" 2>&1 </dev/null
  cat "$out"
  rm -f "$out"
}
echo
echo "== large payload ($runs rounds)"
run 'launcher=C:\bench\large.exe' 'yardstick=C:\bench\yardstick.exe C:\bench\large.exe'
echo "== small payload ($runs rounds)"
run 'launcher=C:\bench\small.exe' 'yardstick=C:\bench\yardstick.exe C:\bench\small.exe'
echo "== empty payload ($runs rounds)"
run 'launcher=C:\bench\empty.exe' 'nothing=C:\bench\nothing.exe'

# Peak memory: the largest resident set of the process, read by GNU time from the Linux
# side (Wine's own libraries included, so the do-nothing program gives the floor).
peak() {
  local most=0 kb
  for _ in 1 2 3; do
    /usr/bin/time -f %M -o "$work/peak" wine "$@" >/dev/null 2>&1 </dev/null
    kb=$(tail -1 "$work/peak")
    [ "$kb" -gt "$most" ] && most=$kb
    rm -rf "$work/temp"/*
  done
  echo "$most"
}
echo
echo "== peak resident memory (KiB, largest of 3 runs)"
floor=$(peak "$work/nothing.exe")
echo "nothing            $floor"
for name in large small empty; do
  kb=$(peak "$work/$name.exe")
  echo "launcher $name   $kb   (above the floor: $((kb - floor)))"
done
kb=$(peak "$work/yardstick.exe" 'C:\bench\large.exe')
echo "yardstick large  $kb   (above the floor: $((kb - floor)))"
