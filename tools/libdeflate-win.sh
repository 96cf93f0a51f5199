#!/usr/bin/env bash
# Builds libdeflate for the Windows tree: a static library for 32-bit Windows, made with
# mingw-w64 from Debian's own source package of the libdeflate-dev installed here, so
# that stagelift-pack and stagelift-pack.exe compress with the same version and pack the
# same input to the same bytes.
#
# Installs PREFIX/include/libdeflate.h, PREFIX/lib/libdeflate.a and PREFIX/lib/
# libdeflate.version (the Debian version it was built from). Does nothing when that
# version is already there; rebuilds when libdeflate-dev was upgraded. When no source
# entry is configured it adds one (tools/debian-source.sh).
# Runs as root (or through sudo); called by tools/setup.sh.
#
# Usage: bash tools/libdeflate-win.sh [PREFIX]   (default /usr/local/i686-w64-mingw32)
set -euo pipefail
prefix=${1:-/usr/local/i686-w64-mingw32}
cc=i686-w64-mingw32-gcc-posix
ar=i686-w64-mingw32-ar

version=$(dpkg-query -W -f='${source:Version}' libdeflate-dev)
if [ -f "$prefix/lib/libdeflate.a" ] && [ -f "$prefix/include/libdeflate.h" ] &&
  [ "$(cat "$prefix/lib/libdeflate.version" 2>/dev/null)" = "$version" ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive

# shellcheck source=tools/debian-source.sh
. "$(dirname "$0")/debian-source.sh"
tool=libdeflate-win
DebianSourceEntries libdeflate

work=$(mktemp -d /tmp/libdeflate-win.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "libdeflate-win: building libdeflate $version for Windows into $prefix" >&2
(cd "$work" && apt-get source -qq --only-source "libdeflate=$version" >/dev/null 2>&1) || {
  echo "libdeflate-win: apt-get source libdeflate=$version failed" >&2
  exit 1
}
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libdeflate-*' | head -n 1)
[ -n "$source_dir" ] || { echo "libdeflate-win: no unpacked source in $work" >&2; exit 1; }

# The package's own Makefile names the static library of a mingw build libdeflatestatic.lib
# (an ar archive like any other).
make -s -C "$source_dir" CC="$cc" AR="$ar" libdeflatestatic.lib >/dev/null
cp "$source_dir/libdeflatestatic.lib" "$work/libdeflate.a"

$sudo install -d "$prefix/include" "$prefix/lib"
$sudo install -m 644 "$source_dir/libdeflate.h" "$prefix/include/libdeflate.h"
$sudo install -m 644 "$work/libdeflate.a" "$prefix/lib/libdeflate.a"
echo "$version" | $sudo tee "$prefix/lib/libdeflate.version" >/dev/null
