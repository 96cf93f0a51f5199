#!/usr/bin/env bash
# Benchmark of stagelift-pack.exe's memory (not a test: it prints figures): packs one file
# of random bytes, which do not compress, of each size given, under Wine with zlib at
# level 1 and with xz at its default level, and prints the packer's peak memory (the
# Wine process's largest resident size) beside the file's size and the time. The packer
# writes each file's pieces as they are done, so its memory follows its workers and the
# piece size, not the file: the figures stay level as the file grows. Each try writes
# the file and its launcher, up to twice the largest size on /tmp's disk.
# Usage: bench/pack_memory.sh [MEGABYTES...]   (default 200 900 1800)
# Needs the Windows tree built (tools/build.sh) and /usr/bin/time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STAGELIFT_BUILD:-$root/build}
[ $# -gt 0 ] || set -- 200 900 1800
pack=$build/win/pack/stagelift-pack.exe
installer=$build/win/src/bootstrap/Installer.exe
prefix=$build/win/wineprefix
for file in "$pack" "$installer"; do
  [ -f "$file" ] || { echo "pack_memory: $file is missing; run tools/build.sh" >&2; exit 1; }
done

work=$(mktemp -d /tmp/pack-memory.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$installer" "$work/Installer.exe"
echo "cores: $(nproc); load $(cut -d' ' -f1-3 /proc/loadavg) at the start"
printf '%-10s %6s %14s %16s %8s\n' "file" "codec" "launcher bytes" "peak memory MiB" "seconds"
for megabytes in "$@"; do
  head -c "$((megabytes * 1000000))" /dev/urandom >"$work/input.bin"
  for codec in zlib xz; do
    level=9
    [ "$codec" = zlib ] && level=1
    start=$(date +%s.%N)
    /usr/bin/time -o "$work/memory.txt" -f %M bash "$root/tools/wine-run.sh" "$prefix" "$pack" \
      -q -o "$work/out.exe" --launcher "$work/Installer.exe" --codec "$codec" --level "$level" \
      "$work/input.bin"
    end=$(date +%s.%N)
    printf '%-10s %6s %14s %16s %8.1f\n' "${megabytes} MB" "$codec" \
      "$(stat -c %s "$work/out.exe")" "$(($(cat "$work/memory.txt") / 1024))" \
      "$(echo "$end - $start" | bc)"
    rm -f "$work/out.exe"
  done
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
