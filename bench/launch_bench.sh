#!/usr/bin/env bash
# The launcher's benchmark under Wine (prints figures; not a test).
#
# Three payloads, each run alternately against a yardstick on the same packed file:
#   large  about 200 MB of real Windows binaries (Wine's own DLLs) in about 20 files;
#   small  two libraries and a program, about 1.5 MB inflated;
#   empty  a launcher whose payload has no rows, against a program that does nothing.
# The yardstick (bench/yardstick.cc) does only the unavoidable work: one read, one
# uncompress and one write per file, then the start of the program.
# The large payload is run again with its files stored with the xz codec, on one
# processor and on four (taskset), against the yardstick, which decodes each .xz row in
# one thread with the launcher's own liblzma; then the decode speeds, the peak memory
# beside its bound, and Installer.exe's size. The xz payload comes from
# stagelift-pack --codec xz; bench/xz_repack.cc stores the same files again in blocks of
# 2 MiB, which the packer does not offer, to show what the block size does.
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

# -q: Wine's own DLLs import libraries that are not stored, which pack would warn about.
"$pack" -q -o "$work/large.exe" --launcher "$win/src/bootstrap/Installer.exe" "$work"/large/*.dll \
  --name zz-program.exe "$work/nothing.exe"
"$pack" -q -o "$work/small.exe" --launcher "$win/src/bootstrap/Installer.exe" "$work"/small/*.dll \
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
"$pack" -q -o "$work/large-xz.exe" --codec xz --launcher "$win/src/bootstrap/Installer.exe" \
  "$work"/large/*.dll --name zz-program.exe "$work/nothing.exe"
xz_maker="stagelift-pack --codec xz"
# The same files in blocks of 2 MiB, to show what the block size does on four processors.
"$build/native/bench/xz_repack" "$work/large.exe" "$work/large-xz2.exe" 2

# The rows of a list: the lines whose size columns are numbers.
list_rows() { "$pack" list "$1" | awk '$2 ~ /^[0-9]+$/ && $3 ~ /^[0-9]+$/'; }
for name in large small; do
  rows=$(list_rows "$work/$name.exe" | wc -l)
  echo "$name payload: $rows files, $(stat -c %s "$work/$name.exe") bytes packed, $(du -cb "$work/$name"/* "$work/nothing.exe" | tail -1 | cut -f1) bytes inflated"
done
list_rows "$work/large.exe" | sort -k3 -n | tail -1 |
  awk '{print "largest row of large: " $1 ", stored " $2 " bytes, inflated " $3 " bytes"}'
zlib_bytes=$(stat -c %s "$work/large.exe")
xz_bytes=$(stat -c %s "$work/large-xz.exe")
echo "large payload with xz: $xz_bytes bytes packed ($(awk -v a="$xz_bytes" -v b="$zlib_bytes" \
  'BEGIN { printf "%.3f", a / b }') of zlib's), made by $xz_maker"
inflated=$(du -cb "$work"/large/* "$work/nothing.exe" | tail -1 | cut -f1)

# run [taskset PROCESSORS] LABEL=COMMAND...: the driver's lines, also kept in $work/last.
run() {
  local pin=()
  if [ "$1" = taskset ]; then
    pin=(taskset -c "$2")
    shift 2
  fi
  "${pin[@]}" wine "$win/bench/bench_driver.exe" "$runs" 'C:\bench\temp' "$@" \
    >"$work/last" 2>&1 </dev/null
  cat "$work/last"
}
# The median of LABEL in the last run, in ms.
median() { awk -v label="$1" '$1 == label { print $3 }' "$work/last"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
speed() { awk -v bytes="$inflated" -v ms="$1" 'BEGIN { printf "%.0f", bytes / ms / 1000 }'; }
echo
echo "== large payload ($runs rounds)"
run 'launcher=C:\bench\large.exe' 'yardstick=C:\bench\yardstick.exe C:\bench\large.exe'
zlib_ms=$(median launcher)
echo "== large payload with xz, all processors ($runs rounds)"
run 'launcher=C:\bench\large-xz.exe' 'yardstick=C:\bench\yardstick.exe C:\bench\large-xz.exe'
xz_all_ms=$(median launcher)
echo "== large payload with xz, pinned to one processor ($runs rounds)"
run taskset 0 'launcher=C:\bench\large-xz.exe' \
  'yardstick=C:\bench\yardstick.exe C:\bench\large-xz.exe'
xz_one_ms=$(median launcher)
yard_one_ms=$(median yardstick)
echo "launcher / yardstick on one processor: $(ratio "$xz_one_ms" "$yard_one_ms") (target at most 1.05)"
echo "== large payload with xz, pinned to four processors ($runs rounds)"
run taskset 0-3 'launcher=C:\bench\large-xz.exe' \
  'yardstick=C:\bench\yardstick.exe C:\bench\large-xz.exe'
xz_four_ms=$(median launcher)
yard_four_ms=$(median yardstick)
echo "launcher on four / yardstick in one thread: $(ratio "$xz_four_ms" "$yard_four_ms") (target at most 0.35)"
echo "== the same in blocks of 2 MiB ($(stat -c %s "$work/large-xz2.exe") bytes packed), pinned to four processors ($runs rounds)"
run taskset 0-3 'launcher=C:\bench\large-xz2.exe' \
  'yardstick=C:\bench\yardstick.exe C:\bench\large-xz2.exe'
echo "launcher on four / yardstick in one thread: $(ratio "$(median launcher)" "$(median yardstick)")"
echo
echo "== decode speeds of the large payload ($inflated bytes out, whole runs, MB/s)"
echo "zlib, launcher                 $(speed "$zlib_ms")"
echo "xz, launcher, all processors   $(speed "$xz_all_ms")"
echo "xz, launcher, four processors  $(speed "$xz_four_ms")"
echo "xz, launcher, one processor    $(speed "$xz_one_ms")"
echo "xz, yardstick, one thread      $(speed "$yard_four_ms")"
echo "xz on four processors takes $(ratio "$xz_four_ms" "$zlib_ms") of zlib's time"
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
# The bound of an xz row: its stored and inflated bytes held together, as for a zlib row,
# plus per decoding thread (at most 8, at most the processors) one block's dictionary of
# at most 8 MiB and the decoder's own state, plus 2 MB.
threads=$(nproc)
[ "$threads" -gt 8 ] && threads=8
largest=$(list_rows "$work/large-xz.exe" | awk '{ s = $2 + $3; if (s > m) m = s } END { print m }')
bound=$((largest / 1024 + threads * (8192 + 128) + 2048))
kb=$(peak "$work/large-xz.exe")
echo "launcher large xz $kb   (above the floor: $((kb - floor)); bound $bound: the largest row's" \
  "stored and inflated bytes, $threads threads' dictionaries, 2 MB)"
echo
echo "Installer.exe: $(stat -c %s "$win/src/bootstrap/Installer.exe") bytes (at most 122880)"

# The restart requests: their cost per file and per entry that earlier runs left listed,
# and a launcher of 2,000 small files run six times with no restart between.
echo
echo "== restart requests (bench/restart_bench.sh)"
bash "$root/bench/restart_bench.sh"
