#!/usr/bin/env bash
# Builds liblzma for the Windows tree: two static libraries for 32-bit Windows, made with
# mingw-w64 from Debian's own source package (xz-utils) of the liblzma-dev installed here,
# so that stagelift-pack and stagelift-pack.exe compress with the same version and pack
# the same input to the same bytes.
#
#  - PREFIX/lib/liblzma-decoder.a, for Installer.exe: the LZMA2 (with the LZMA1 it is
#    built on) and x86 decoders and the
#    CRC64 check (and the CRC32 of the headers) only, no encoders, built small (-Os, --enable-small). Its threads are
#    Windows' own (vista: nothing past KERNEL32), so the CRC tables that --enable-small
#    fills on first use are filled once even when several threads decode at once.
#  - PREFIX/lib/liblzma.a, for stagelift-pack.exe: every encoder and decoder, built for
#    speed, with Windows' threads (vista).
#  - PREFIX/lib/liblzma-decoder-fast.a, the same decoders as liblzma-decoder.a built for
#    speed (-O2, without --enable-small: precomputed CRC tables, the decoder's fast
#    loops), for a launcher that trades size for speed; with its own version file,
#    PREFIX/lib/liblzma-decoder-fast.version, so that adding it leaves the two above, which
#    other builds link, as they are.
#  - PREFIX/include/lzma.h and PREFIX/include/lzma/*.h, and PREFIX/lib/liblzma.version
#    (the Debian version of liblzma-dev it was built for, the source's version, and the
#    revision of this script's recipe).
#
# A program that links either library defines LZMA_API_STATIC (cmake/StageliftLzma.cmake
# does). Does nothing when that version is already there; rebuilds when liblzma-dev was
# upgraded; adds a source entry when none is configured (tools/debian-source.sh). When
# the archives no longer serve the source of the installed version (a security update
# replaced by a newer one), it builds the release's own version instead.
# Runs as root (or through sudo); called by tools/setup.sh.
#
# Usage: bash tools/liblzma-win.sh [PREFIX]   (default /usr/local/i686-w64-mingw32)
set -euo pipefail
prefix=${1:-/usr/local/i686-w64-mingw32}
host=i686-w64-mingw32
cc=$host-gcc-posix
tool=liblzma-win
# The release's own version of xz-utils, built when the installed one's source is gone.
release_version=5.4.1-1
# Raised whenever the libraries below are built differently, so that they are rebuilt.
recipe=2

# The fast decoder's own recipe, kept apart from the one above.
fast_recipe=1

version=$(dpkg-query -W -f='${source:Version}' liblzma-dev)
build_main=yes
if [ -f "$prefix/lib/liblzma.a" ] && [ -f "$prefix/lib/liblzma-decoder.a" ] &&
  [ -f "$prefix/include/lzma.h" ] &&
  [ "$(sed -n 1p "$prefix/lib/liblzma.version" 2>/dev/null)" = "$version" ] &&
  [ "$(sed -n 3p "$prefix/lib/liblzma.version" 2>/dev/null)" = "recipe $recipe" ]; then
  build_main=no
fi
build_fast=yes
if [ -f "$prefix/lib/liblzma-decoder-fast.a" ] &&
  [ "$(sed -n 1p "$prefix/lib/liblzma-decoder-fast.version" 2>/dev/null)" = "$version" ] &&
  [ "$(sed -n 3p "$prefix/lib/liblzma-decoder-fast.version" 2>/dev/null)" = "recipe $fast_recipe" ]; then
  build_fast=no
fi
[ "$build_main" = yes ] || [ "$build_fast" = yes ] || exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
# shellcheck source=tools/debian-source.sh
. "$(dirname "$0")/debian-source.sh"
DebianSourceEntries xz-utils

work=$(mktemp -d /tmp/liblzma-win.XXXXXX)
trap 'rm -rf "$work"' EXIT
source_version=$version
if ! (cd "$work" && apt-get source -qq --only-source "xz-utils=$version" >/dev/null 2>&1); then
  source_version=$release_version
  echo "$tool: the source of xz-utils $version is not served; building $source_version" >&2
  (cd "$work" && apt-get source -qq --only-source "xz-utils=$source_version" >/dev/null 2>&1) || {
    echo "$tool: apt-get source xz-utils=$source_version failed" >&2
    exit 1
  }
fi
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'xz-utils-*' | head -n 1)
[ -n "$source_dir" ] || { echo "$tool: no unpacked source in $work" >&2; exit 1; }
echo "$tool: building liblzma $source_version for Windows into $prefix" >&2

# BuildVariant NAME CFLAGS CONFIGURE-OPTIONS...: configures a build of liblzma alone in
# $work/NAME and leaves its static library at $work/NAME.a.
BuildVariant() {
  local name=$1 cflags=$2
  shift 2
  local dir=$work/$name
  mkdir -p "$dir"
  (cd "$dir" && "$source_dir/configure" -q --host="$host" CC="$cc" CFLAGS="$cflags" \
    --disable-shared --enable-static --disable-xz --disable-xzdec --disable-lzmadec \
    --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls \
    "$@" >/dev/null)
  make -s -C "$dir/src/liblzma" -j 4 >/dev/null
  cp "$dir/src/liblzma/.libs/liblzma.a" "$work/$name.a"
}

# No -fdata-sections: with it mingw's compiler puts the zeroed CRC tables that
# --enable-small fills at run time into .data, 3 KB of the launcher's file, not .bss.
decoders=(--disable-encoders --enable-decoders=lzma1,lzma2,x86 --enable-checks=crc32,crc64
  --disable-microlzma --disable-lzip-decoder --enable-threads=vista)
$sudo install -d "$prefix/include/lzma" "$prefix/lib"
if [ "$build_main" = yes ]; then
  BuildVariant decoder "-Os -w -ffunction-sections -fno-asynchronous-unwind-tables" \
    "${decoders[@]}" --enable-small
  BuildVariant full "-O2 -w -ffunction-sections -fdata-sections" --enable-threads=vista
  $sudo install -m 644 "$source_dir/src/liblzma/api/lzma.h" "$prefix/include/lzma.h"
  $sudo install -m 644 "$source_dir"/src/liblzma/api/lzma/*.h "$prefix/include/lzma/"
  $sudo install -m 644 "$work/decoder.a" "$prefix/lib/liblzma-decoder.a"
  $sudo install -m 644 "$work/full.a" "$prefix/lib/liblzma.a"
  printf '%s\n%s\nrecipe %s\n' "$version" "$source_version" "$recipe" |
    $sudo tee "$prefix/lib/liblzma.version" >/dev/null
fi
if [ "$build_fast" = yes ]; then
  BuildVariant decoder-fast "-O2 -w -ffunction-sections -fno-asynchronous-unwind-tables" \
    "${decoders[@]}"
  $sudo install -m 644 "$work/decoder-fast.a" "$prefix/lib/liblzma-decoder-fast.a"
  printf '%s\n%s\nrecipe %s\n' "$version" "$source_version" "$fast_recipe" |
    $sudo tee "$prefix/lib/liblzma-decoder-fast.version" >/dev/null
fi
