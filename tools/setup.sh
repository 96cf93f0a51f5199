#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, when it is missing.
# Idempotent and quick when everything is present. Runs as root (or through sudo).
# libdeflate and liblzma for the Windows tree are built from Debian's source packages by
# tools/libdeflate-win.sh and tools/liblzma-win.sh.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  g++-mingw-w64-i686 libz-mingw-w64-dev zlib1g-dev libdeflate-dev liblzma-dev xz-utils make
  wine wine32:i386 wine64 xvfb x11-utils xdotool imagemagick
  googletest icoutils python3 python3-pefile pigz time
  dpkg-dev file unzip osslsigncode openssl lintian groff-base man-db bash-completion
  nlohmann-json3-dev libssl-dev wixl nsis
)

missing=()
for p in "${packages[@]}"; do
  name=${p%%:*}
  arch=${p#*:}; [ "$arch" = "$p" ] && arch=""
  query=$name${arch:+:$arch}
  if ! dpkg-query -W -f='${Status}' "$query" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "setup: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

bash "$(dirname "$0")/libdeflate-win.sh"
bash "$(dirname "$0")/liblzma-win.sh"
