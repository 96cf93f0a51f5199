#!/usr/bin/env bash
# stagelift-pack.exe, a 32-bit program under Wine, packs one file of 1.8 GB that does not
# compress, with zlib at level 1 and with xz at its default level: its memory follows
# its workers and the piece size, not the file, which it could not hold twice. The
# Linux packer extracts what it wrote, byte for byte. Prints the packer's peak memory.
# Needs about 5.5 GB of disk in WORK.
# Usage: large_input_test.sh WINE_RUN WINEPREFIX WINDOWS_PACK NATIVE_PACK INSTALLER WORK
set -euo pipefail
wine_run=$1 prefix=$2 windows_pack=$3 native_pack=$4 installer=$5 work=$6
bytes=${STAGELIFT_LARGE_INPUT_BYTES:-1800000000}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -x "$native_pack" ] || fail "the native packer $native_pack has not been built"

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$installer" Installer.exe
head -c "$bytes" /dev/urandom >large.bin

for codec in zlib xz; do
  level=9
  [ "$codec" = zlib ] && level=1
  /usr/bin/time -o memory.txt -f %M "$wine_run" "$prefix" "$windows_pack" -q \
    -o "$codec.exe" --launcher Installer.exe --codec "$codec" --level "$level" large.bin ||
    fail "stagelift-pack.exe could not pack $bytes bytes with $codec"
  echo "$codec level $level: $bytes bytes packed into $(stat -c %s "$codec.exe"), peak memory" \
    "$(($(cat memory.txt) / 1024)) MiB"
  rm -rf out
  "$native_pack" extract -q "$codec.exe" -C out || fail "$codec: extract refused the launcher"
  cmp large.bin out/large.bin || fail "$codec: the file did not come out as it went in"
  rm -rf out "$codec.exe"
done
echo "PASS: $bytes bytes through the 32-bit packer, zlib and xz"
