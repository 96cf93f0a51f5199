#!/usr/bin/env bash
# Runs the README's quick start as a vendor would, in a folder of its own: the shell
# block's commands (all but the install line, whose archive this tree does not build)
# against the tree's packer and launcher, with the demo's program as setup.exe, the
# project's icon and a throwaway certificate; then the CMake snippet in a project of its
# own, configured against the native tree's install with the toolchain file it ships.
# Every command must succeed, and what they made must verify.
#
# Usage: check_quick_start.sh SOURCE_DIR NATIVE_TREE WINDOWS_TREE WORK_DIR
set -euo pipefail
source_dir=$1 native_tree=$2 windows_tree=$3 work=$4
pack=$native_tree/pack/stagelift-pack
readme=$source_dir/README.md

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The Nth fenced block of one language in the README's quick start.
quick_start_block() {
  awk -v lang="$1" -v wanted="$2" '
    /^## / { inside = ($0 ~ /^## Quick start/); next }
    inside && /^```/ {
      if (fenced) { fenced = 0 } else if ($0 == "```" lang) { fenced = (++count == wanted) }
      next
    }
    inside && fenced { print }
  ' "$readme"
}

# The first word of every command in a shell script, continuation lines left out.
commands_of() {
  sed -e 's/#.*//' "$1" | awk '
    /^[[:space:]]*$/ { next }
    continued { continued = /\\$/; next }
    { print $1; continued = /\\$/ }'
}

rm -rf "$work"
mkdir -p "$work/shell"
cd "$work/shell"
quick_start_block sh 1 >quick-start.sh
[ -s quick-start.sh ] || fail "the README has no sh block under its quick start"

# Every command is one this test runs, but for the install line.
commands=$(commands_of quick-start.sh)
for command in $commands; do
  case $command in
    apt | mkdir | stagelift-pack | osslsigncode) ;;
    *) fail "the quick start runs $command, which this test does not know" ;;
  esac
done
for needed in stagelift-pack osslsigncode; do
  grep -q -x "$needed" <<<"$commands" || fail "the quick start never runs $needed"
done

cp "$windows_tree/demo/sample_program.exe" setup.exe
cp "$source_dir/demo/readme.txt" readme.txt
cp "$source_dir/res/installer.ico" acme.ico
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Acme Tools test" \
  -keyout vendor-key.pem -out vendor-cert.pem >/dev/null 2>&1

# The tools as the install line puts them, elsewhere: the packer takes the launcher
# installed beside it.
cmake --install "$native_tree" --prefix "$work/installed" >/dev/null
grep -v '^apt ' quick-start.sh >run.sh
echo "== the quick start's shell commands"
PATH="$work/installed/bin:$PATH" bash -euo pipefail run.sh >run.log 2>&1 ||
  { cat run.log; fail "a command of the quick start failed"; }
cat run.log
[ -f AcmeSetup.exe ] || fail "the quick start made no AcmeSetup.exe"
"$pack" list AcmeSetup.exe >list.txt
grep -q '^signed' list.txt || { cat list.txt; fail "AcmeSetup.exe is not signed"; }
# The signed file is the one its version record names.
grep -q -x 'OriginalFilename: AcmeSetup.exe' list.txt ||
  { cat list.txt; fail "AcmeSetup.exe's record names another file"; }

echo "== the quick start's CMake snippet"
mkdir -p "$work/cmake/project"
cmake --install "$native_tree" --prefix "$work/cmake/installed" >/dev/null
installed=$work/cmake/installed
cd "$work/cmake/project"
{
  echo "cmake_minimum_required(VERSION 3.25)"
  echo "project(acme_setup LANGUAGES CXX)"
  quick_start_block cmake 1
} >CMakeLists.txt
quick_start_block sh 2 >build.sh
for command in $(commands_of build.sh); do
  [ "$command" = cmake ] || fail "the quick start builds with $command, not cmake"
done
grep -q -- '--build' build.sh || fail "the quick start never builds its CMake project"
cp "$source_dir/tests/package/vendor/setup.cc" setup.cc
cp "$source_dir/demo/readme.txt" readme.txt
cp "$source_dir/res/installer.ico" acme.ico
# The .deb puts the package and its toolchain file under /usr; here they are in the
# tree's install, where CMAKE_PREFIX_PATH finds the package.
sed "s|/usr/lib/cmake/Stagelift/|$installed/lib/cmake/Stagelift/|" build.sh >run-build.sh
CMAKE_PREFIX_PATH=$installed bash -euo pipefail run-build.sh >build.log 2>&1 ||
  { cat CMakeLists.txt build.log; fail "the CMake snippet does not configure and build"; }
[ -f build/AcmeSetup.exe ] || fail "the CMake snippet made no build/AcmeSetup.exe"
"$pack" verify build/AcmeSetup.exe || fail "the CMake snippet's AcmeSetup.exe does not verify"
echo "the quick start works as written"
