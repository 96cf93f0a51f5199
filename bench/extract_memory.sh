#!/usr/bin/env bash
# Benchmark of stagelift-pack.exe's memory in verify and extract (not a test: it prints
# figures): a launcher holding one file of random bytes, which do not compress, of each
# size given, packed with zlib at level 1 and with xz at level 6, is verified
# and extracted by the 32-bit packer under Wine; prints the packer's peak memory (the Wine
# process's largest resident size) and the time of each, and that of an empty run
# (--version) for comparison. Both commands stream each row in the row reader's pieces, so
# the figures stay level as the file grows. Each try writes the file, its launcher and
# the extracted copy, up to three times the largest size on /tmp's disk.
# Usage: bench/extract_memory.sh [MEGABYTES...]   (default 200 1800)
# Needs both trees built (tools/build.sh) and /usr/bin/time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STAGELIFT_BUILD:-$root/build}
[ $# -gt 0 ] || set -- 200 1800
pack=$build/win/pack/stagelift-pack.exe
native=$build/native/pack/stagelift-pack
installer=$build/win/src/bootstrap/Installer.exe
prefix=$build/win/wineprefix
for file in "$pack" "$native" "$installer"; do
  [ -f "$file" ] || { echo "extract_memory: $file is missing; run tools/build.sh" >&2; exit 1; }
done

work=$(mktemp -d /tmp/extract-memory.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$installer" "$work/Installer.exe"

# Runs the packer under Wine with the arguments given; prints its peak memory in MiB
# and its time in seconds, or "failed" with its exit status.
measure() {
  local start end status=0
  start=$(date +%s.%N)
  /usr/bin/time -o "$work/memory.txt" -f %M bash "$root/tools/wine-run.sh" "$prefix" "$pack" \
    "$@" >/dev/null || status=$?
  end=$(date +%s.%N)
  if [ "$status" -ne 0 ]; then
    printf '%16s' "failed ($status)"
    return
  fi
  printf '%16s %8.1f' "$(($(tail -1 "$work/memory.txt") / 1024))" "$(echo "$end - $start" | bc)"
}

echo "cores: $(nproc); load $(cut -d' ' -f1-3 /proc/loadavg) at the start"
printf 'an empty run (--version): %s\n' "$(measure --version)"
printf '%-10s %6s %14s %8s %16s %8s\n' "file" "codec" "launcher bytes" "command" \
  "peak memory MiB" "seconds"
for megabytes in "$@"; do
  head -c "$((megabytes * 1000000))" /dev/urandom >"$work/input.bin"
  for codec in zlib xz; do
    level=6
    [ "$codec" = zlib ] && level=1
    "$native" -q -o "$work/launcher.exe" --launcher "$work/Installer.exe" --codec "$codec" \
      --level "$level" "$work/input.bin"
    bytes=$(stat -c %s "$work/launcher.exe")
    printf '%-10s %6s %14s %8s %s\n' "${megabytes} MB" "$codec" "$bytes" verify \
      "$(measure verify -q "$work/launcher.exe")"
    rm -rf "$work/out"
    printf '%-10s %6s %14s %8s %s\n' "${megabytes} MB" "$codec" "$bytes" extract \
      "$(measure extract -q "$work/launcher.exe" -C "$work/out")"
    cmp -s "$work/input.bin" "$work/out/input.bin" ||
      { echo "extract_memory: the extracted file differs from the input" >&2; exit 1; }
    rm -rf "$work/out" "$work/launcher.exe"
  done
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
