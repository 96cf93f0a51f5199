#!/usr/bin/env bash
# The launcher's benchmark under Wine (prints figures; not a test).
#
# Four payloads, each run alternately against a yardstick on the same packed file:
#   large  about 200 MB of real Windows binaries (Wine's own DLLs) in about 20 files;
#   small  two libraries and a program, about 1.5 MB inflated;
#   many   2,000 files of 2 KB of text and the program;
#   empty  a launcher whose payload has no rows, against a program that does nothing.
# The many-files payload also runs six times in a row with the requests to delete at
# restart kept, as on a machine that runs installers between restarts. Peak memory is
# also taken for one file of 1.8 GB with each codec (STAGELIFT_BENCH_HUGE=0 leaves it
# out). At the end, the table of ratios and figures beside their targets.
# The yardstick (bench/yardstick.cc) does only the unavoidable work: one read, one
# uncompress and one write per file, then the start of the program.
# The large payload is run again with its files stored with the xz codec, on one
# processor and on four (taskset), against the yardstick, which decodes each .xz row in
# one thread with the launcher's own liblzma; then the decode speeds, the peak memory
# beside its bound, and Installer.exe's size. The xz payload comes from
# stagelift-pack --codec xz --no-solid, one stream per file; bench/xz_repack.cc stores the
# same files again in blocks of 2 MiB, which the packer does not offer, to show what the
# block size does. The same files in groups (--codec xz as it packs by default) run on
# four processors against the per-file payload, with their size and peak memory.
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
# Many: 2,000 files of 2 KB of text.
mkdir -p "$work/many"
/usr/bin/python3 - "$work/many" <<'PY'
import os, random, sys
random.seed(2000)
words = "install setup file data launcher stream piece block row thread".split()
for i in range(2000):
    text = " ".join(random.choice(words) for _ in range(400)).encode()[:2048]
    with open(os.path.join(sys.argv[1], "file%04d.txt" % i), "wb") as f:
        f.write(text)
PY

# -q: Wine's own DLLs import libraries that are not stored, which pack would warn about.
"$pack" -q -o "$work/large.exe" --launcher "$win/src/bootstrap/Installer.exe" "$work"/large/*.dll \
  --name zz-program.exe "$work/nothing.exe"
"$pack" -q -o "$work/small.exe" --launcher "$win/src/bootstrap/Installer.exe" "$work"/small/*.dll \
  "$work/small/program-data.txt" --name program.exe "$work/nothing.exe"
"$pack" -q -o "$work/many.exe" --launcher "$win/src/bootstrap/Installer.exe" "$work"/many/*.txt \
  --name program.exe "$work/nothing.exe"
# An empty payload: the bare image with a trailer of no rows.
cp "$win/src/bootstrap/Installer.exe" "$work/empty.exe"
size=$(stat -c %s "$work/empty.exe")
/usr/bin/python3 - "$work/empty.exe" "$size" <<'PY'
import struct, sys
with open(sys.argv[1], "ab") as f:
    f.write(struct.pack("<III4s", int(sys.argv[2]), 0, int(sys.argv[2]), b"LnPk"))
PY
cp "$win/bench/yardstick.exe" "$work/"
# Per file, which the yardstick reads; and in groups, as --codec xz packs by default.
"$pack" -q -o "$work/large-xz.exe" --codec xz --no-solid \
  --launcher "$win/src/bootstrap/Installer.exe" "$work"/large/*.dll --name zz-program.exe \
  "$work/nothing.exe"
xz_maker="stagelift-pack --codec xz --no-solid"
"$pack" -q -o "$work/large-solid.exe" --codec xz --launcher "$win/src/bootstrap/Installer.exe" \
  "$work"/large/*.dll --name zz-program.exe "$work/nothing.exe"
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
solid_bytes=$(stat -c %s "$work/large-solid.exe")
solid_ratio=$(awk -v a="$solid_bytes" -v b="$xz_bytes" 'BEGIN { printf "%.3f", a / b }')
echo "large payload in groups: $solid_bytes bytes packed ($solid_ratio of per-file xz's), made by stagelift-pack --codec xz"
inflated=$(du -cb "$work"/large/* "$work/nothing.exe" | tail -1 | cut -f1)

# run [taskset PROCESSORS] [--keep-requests] LABEL=COMMAND...: the driver's lines, also
# kept in $work/last.
run() {
  local pin=() keep=() rounds=$runs
  if [ "$1" = taskset ]; then
    pin=(taskset -c "$2")
    shift 2
  fi
  # Six runs: the first and five after it.
  if [ "$1" = --keep-requests ]; then
    keep=(--keep-requests)
    rounds=5
    shift
  fi
  "${pin[@]}" wine "$win/bench/bench_driver.exe" "${keep[@]}" "$rounds" 'C:\bench\temp' "$@" \
    >"$work/last" 2>&1 </dev/null
  cat "$work/last"
}
# The median of LABEL in the last run, in ms.
median() { awk -v label="$1" '$1 == label && $2 == "median" { print $3 }' "$work/last"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
speed() { awk -v bytes="$inflated" -v ms="$1" 'BEGIN { printf "%.0f", bytes / ms / 1000 }'; }
# compare LABEL-OF-CASE PIN PAYLOAD: the launcher against the yardstick on PAYLOAD,
# pinned to PIN (processors for taskset); sets launcher_ms, yard_ms.
compare() {
  echo "== $1 ($runs rounds)"
  run taskset "$2" "launcher=C:\\bench\\$3" "yardstick=C:\\bench\\yardstick.exe C:\\bench\\$3"
  launcher_ms=$(median launcher)
  yard_ms=$(median yardstick)
  echo "launcher / yardstick: $(ratio "$launcher_ms" "$yard_ms")"
}
echo
compare "large payload, zlib, one processor" 0 large.exe
zlib_one=$(ratio "$launcher_ms" "$yard_ms")
zlib_one_ms=$launcher_ms
compare "large payload, zlib, four processors" 0-3 large.exe
zlib_four=$(ratio "$launcher_ms" "$yard_ms")
zlib_four_ms=$launcher_ms
compare "large payload, xz, one processor" 0 large-xz.exe
xz_one=$(ratio "$launcher_ms" "$yard_ms")
xz_one_ms=$launcher_ms
yard_xz_ms=$yard_ms
compare "large payload, xz, four processors" 0-3 large-xz.exe
xz_four=$(ratio "$launcher_ms" "$yard_ms")
xz_four_ms=$launcher_ms
echo "== large payload in groups, four processors, against per file ($runs rounds)"
run taskset 0-3 'groups=C:\bench\large-solid.exe' 'perfile=C:\bench\large-xz.exe'
solid_four=$(ratio "$(median groups)" "$(median perfile)")
echo "groups / per file: $solid_four"
compare "the same in blocks of 2 MiB ($(stat -c %s "$work/large-xz2.exe") bytes packed), four processors" \
  0-3 large-xz2.exe
xz2_four=$(ratio "$launcher_ms" "$yard_ms")
compare "many small files, four processors" 0-3 many.exe
many_four=$(ratio "$launcher_ms" "$yard_ms")
echo "== many small files, six runs in a row keeping the requests, four processors"
run taskset 0-3 --keep-requests 'launcher=C:\bench\many.exe' | tee "$work/keep"
runs_kept=$(awk '$2 == "run" { n++ } END { print n }' "$work/keep")
first_run=$(awk '$2 == "run" && $3 == 1 { print $4 }' "$work/keep")
sixth_run=$(awk '$2 == "run" && $3 == 6 { print $4 }' "$work/keep")
many_growth=$(ratio "$sixth_run" "$first_run")
compare "small payload, four processors" 0-3 small.exe
echo "== empty payload ($runs rounds)"
run 'launcher=C:\bench\empty.exe' 'nothing=C:\bench\nothing.exe'
echo
echo "== decode speeds of the large payload ($inflated bytes out, whole runs, MB/s)"
echo "zlib, launcher, one processor   $(speed "$zlib_one_ms")"
echo "zlib, launcher, four processors $(speed "$zlib_four_ms")"
echo "xz, launcher, one processor     $(speed "$xz_one_ms")"
echo "xz, launcher, four processors   $(speed "$xz_four_ms")"
echo "xz, yardstick, one thread       $(speed "$yard_xz_ms")"
xz_vs_zlib=$(ratio "$xz_four_ms" "$zlib_one_ms")
echo "xz on four processors takes $xz_vs_zlib of zlib's time on one"

# Peak memory: the largest resident set of the process, read by GNU time from the Linux
# side (Wine's own libraries included, so the do-nothing program gives the floor), on
# four processors.
peak() {
  local most=0 kb
  for _ in 1 2 3; do
    taskset -c 0-3 /usr/bin/time -f %M -o "$work/peak" wine "$@" >/dev/null 2>&1 </dev/null
    kb=$(tail -1 "$work/peak")
    [ "$kb" -gt "$most" ] && most=$kb
    rm -rf "$work/temp"/*
  done
  echo "$most"
}
echo
echo "== peak resident memory on four processors (KiB, largest of 3 runs)"
floor=$(peak "$work/nothing.exe")
echo "nothing             $floor"
declare -A above
for name in large large-xz large-solid small many empty; do
  kb=$(peak "$work/$name.exe")
  above[$name]=$((kb - floor))
  echo "launcher $name   $kb   (above the floor: ${above[$name]})"
done
kb=$(peak "$work/yardstick.exe" 'C:\bench\large.exe')
echo "yardstick large  $kb   (above the floor: $((kb - floor)))"
# The launcher's own account (xz_threads.h): per thread two pieces of 256 KiB, about
# 128 KiB of decoder state and a 256 KiB stack, plus the dictionaries held, one per
# thread, each at most 8 MiB for the packer's blocks.
echo "the threads' own memory by that account, four threads: zlib $((4 * 896)) KiB, xz" \
  "$((4 * (896 + 8192))) KiB (the rest above the floor is Wine's and the runtime's)"
if [ "${STAGELIFT_BENCH_HUGE:-1}" != 0 ]; then
  mkdir -p "$work/huge"
  # (head ends yes early, which pipefail would take for a failure.)
  head -c 1800000000 < <(yes "stagelift streams one large file, piece by piece, in memory") \
    >"$work/huge/huge.dat"
  "$pack" -q -o "$work/huge.exe" --level 1 --launcher "$win/src/bootstrap/Installer.exe" \
    "$work/huge/huge.dat" --name program.exe "$work/nothing.exe"
  "$pack" -q -o "$work/huge-xz.exe" --codec xz --level 1 \
    --launcher "$win/src/bootstrap/Installer.exe" "$work/huge/huge.dat" --name program.exe \
    "$work/nothing.exe"
  rm -rf "$work/huge"
  for name in huge huge-xz; do
    taskset -c 0-3 /usr/bin/time -f %M -o "$work/peak" wine "$work/$name.exe" >/dev/null 2>&1 </dev/null
    kb=$(tail -1 "$work/peak")
    extracted=$(find "$work/temp/" -name huge.dat -printf '%s\n' | head -1)
    rm -rf "$work/temp"/*
    above[$name]=$((kb - floor))
    echo "launcher $name (1.8 GB file, ${extracted:-no} bytes extracted)   $kb   (above the floor: ${above[$name]})"
  done
fi
size=$(stat -c %s "$win/src/bootstrap/Installer.exe")
echo
echo "== the table (four processors unless said; ratios to the one-thread yardstick)"
printf '%-58s %-16s %s\n' case target measured
printf '%-58s %-16s %s\n' "zlib, large, four processors / yardstick" "<= 0.45" "$zlib_four"
printf '%-58s %-16s %s\n' "xz, large, four processors / yardstick, 8 MiB blocks" "<= 0.30" "$xz_four"
printf '%-58s %-16s %s\n' "xz, large, four processors / yardstick, 2 MiB blocks" "-" "$xz2_four"
printf '%-58s %-16s %s\n' "zlib, one processor / yardstick" "<= 1.03" "$zlib_one"
printf '%-58s %-16s %s\n' "xz, one processor / yardstick" "<= 1.03" "$xz_one"
printf '%-58s %-16s %s\n' "2,000 files of 2 KB / yardstick" "<= 1.3" "$many_four"
printf '%-58s %-16s %s\n' "the same, sixth run in a row / first ($runs_kept runs)" "<= 1.1" "$many_growth"
printf '%-58s %-16s %s\n' "peak above an empty program, zlib, large (KiB)" "<= 16384" "${above[large]}"
printf '%-58s %-16s %s\n' "peak above an empty program, xz, large (KiB)" "<= 49152" "${above[large-xz]}"
printf '%-58s %-16s %s\n' "peak above an empty program, zlib, 1.8 GB file (KiB)" "<= 16384" "${above[huge]:--}"
printf '%-58s %-16s %s\n' "peak above an empty program, xz, 1.8 GB file (KiB)" "<= 49152" "${above[huge-xz]:--}"
printf '%-58s %-16s %s\n' "xz on four processors / zlib on one" "< 1" "$xz_vs_zlib"
printf '%-58s %-16s %s\n' "xz in groups, large, bytes / per file" "<= 0.72" "$solid_ratio"
printf '%-58s %-16s %s\n' "xz in groups, large, four processors / per file" "<= 1.2" "$solid_four"
printf '%-58s %-16s %s\n' "peak above an empty program, groups, large (KiB)" "<= 49152" "${above[large-solid]}"
printf '%-58s %-16s %s\n' "Installer.exe (bytes)" "<= 122880" "$size"

# The restart requests: their cost per file and per entry that earlier runs left listed,
# and a launcher of 2,000 small files run six times with no restart between.
echo
echo "== restart requests (bench/restart_bench.sh)"
bash "$root/bench/restart_bench.sh"
