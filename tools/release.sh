#!/usr/bin/env bash
# Builds the release trees and writes the release archives into dist/:
#   stagelift-<version>-Linux.tar.gz and stagelift_<version>_<arch>.deb: stagelift-pack
#     for Linux, Installer.exe, the CMake package and the README;
#   stagelift-<version>-win32.zip: stagelift-pack.exe, Installer.exe, the CMake package
#     and the README.
# The trees are build/release/win (mingw, Release, only Installer.exe and
# stagelift-pack.exe) and build/release/native (Release, no sanitizers, no fuzzer, only
# stagelift-pack). The archives are listed and checked before the script ends.
# STAGELIFT_RELEASE_BUILD and STAGELIFT_DIST choose other directories.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
build=${STAGELIFT_RELEASE_BUILD:-$root/build/release}
dist=${STAGELIFT_DIST:-$root/dist}
jobs=$(nproc)

# A release tree installs only what it built: `cmake --install` and CPack do not build
# the test programs first.
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
cmake -S "$root" -B "$build/win" "${common[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake -S "$root" -B "$build/native" "${common[@]}" -DSTAGELIFT_SANITIZE=OFF \
  -DSTAGELIFT_FUZZ=OFF -DSTAGELIFT_WINDOWS_TREE="$build/win" >/dev/null
cmake --build "$build/win" -j "$jobs" --target Installer stagelift-pack >/dev/null
cmake --build "$build/native" -j "$jobs" --target stagelift-pack >/dev/null

rm -rf "$build/cpack"
for tree in native win; do
  (cd "$build/$tree" && cpack -B "$build/cpack" >/dev/null)
done
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/native/CPackConfig.cmake")
maintainer=$(sed -n 's/^set(CPACK_PACKAGE_CONTACT "\(.*\)")$/\1/p' "$build/native/CPackConfig.cmake")
mkdir -p "$dist"
rm -f "$dist"/stagelift[-_]*
for archive in "$build/cpack"/stagelift[-_]*; do
  cp "$archive" "$dist/"
done
bash "$root/tests/package/check_archives.sh" "$dist" "$version" "$maintainer"
