#!/usr/bin/env bash
# Lists the release archives in DIR and checks each: its name carries VERSION, it holds
# exactly the files a vendor needs (nothing of the tests), and its packer prints VERSION.
# Usage: check_archives.sh DIR VERSION
set -euo pipefail
dir=$1 version=$2
arch=$(dpkg --print-architecture)
tgz=$dir/stagelift-$version-Linux.tar.gz
deb=$dir/stagelift_${version}_$arch.deb
zip=$dir/stagelift-$version-win32.zip
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Compares the sorted list of files an archive holds with the expected one.
expect_files() {
  local what=$1 listed=$2
  shift 2
  printf '%s\n' "$@" | sort >"$scratch/expected"
  sort "$listed" >"$scratch/listed"
  diff -u "$scratch/expected" "$scratch/listed" >&2 || fail "$what holds other files"
}

package=(lib/cmake/Stagelift/StageliftConfig.cmake lib/cmake/Stagelift/StageliftConfigVersion.cmake
         lib/cmake/Stagelift/StageliftAddInstaller.cmake share/stagelift/Installer.exe
         share/doc/stagelift/README.md)

for archive in "$tgz" "$deb" "$zip"; do
  [ -f "$archive" ] || fail "no $archive (the archives are: $(ls "$dir"))"
done

echo "== $(basename "$tgz")"
tar -tvzf "$tgz"
tar -tzf "$tgz" | grep -v '/$' >"$scratch/tgz"
top=stagelift-$version-Linux
expect_files "$(basename "$tgz")" "$scratch/tgz" "$top/bin/stagelift-pack" "${package[@]/#/$top/}"
mkdir "$scratch/tgz-root" && tar -xzf "$tgz" -C "$scratch/tgz-root"
[ "$("$scratch/tgz-root/$top/bin/stagelift-pack" --version)" = "stagelift-pack $version" ] ||
  fail "the packer of $(basename "$tgz") is not version $version"

echo "== $(basename "$deb")"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' >"$scratch/deb"
expect_files "$(basename "$deb")" "$scratch/deb" usr/bin/stagelift-pack "${package[@]/#/usr/}"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "the .deb's Version"
dpkg-deb --field "$deb" Depends | grep -q 'libc6' || fail "the .deb depends on no C library"
dpkg-deb -x "$deb" "$scratch/deb-root"
[ "$("$scratch/deb-root/usr/bin/stagelift-pack" --version)" = "stagelift-pack $version" ] ||
  fail "the packer of $(basename "$deb") is not version $version"

echo "== $(basename "$zip")"
unzip -l "$zip"
unzip -Z1 "$zip" | grep -v '/$' >"$scratch/zip"
top=stagelift-$version-win32
expect_files "$(basename "$zip")" "$scratch/zip" "$top/bin/stagelift-pack.exe" "${package[@]/#/$top/}"
# The zip's package is for a Windows build host: on this one it says so instead of
# handing out a packer it does not have.
mkdir "$scratch/zip-root" "$scratch/project" && unzip -q "$zip" -d "$scratch/zip-root"
cat >"$scratch/project/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(uses_stagelift NONE)
find_package(Stagelift 1 REQUIRED)
PROJECT
if cmake -S "$scratch/project" -B "$scratch/project-build" \
  -DCMAKE_PREFIX_PATH="$scratch/zip-root/$top" >"$scratch/configure.log" 2>&1; then
  fail "the zip's package was found on a Linux host"
fi
tr -s ' \n' ' ' <"$scratch/configure.log" |
  grep -F -q "the package has no $scratch/zip-root/$top/bin/stagelift-pack: install the archive" ||
  { cat "$scratch/configure.log"; fail "the zip's package does not say what is missing"; }
echo "PASS: the archives of version $version"
