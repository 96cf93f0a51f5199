#!/usr/bin/env bash
# Runs the README's quick start as a vendor would, in a folder of its own: the shell
# block's commands (all but the install line, whose archive this tree does not build)
# against the tree's packer and launcher, with the demo's program as setup.exe, the
# project's icon and a throwaway certificate, twice, as a vendor runs them again; then
# the brand step with xz as the README gives it whole. Then the README's CMake project and
# the vendor's guide's, each in a folder of its own, configured against the native tree's
# install with the toolchain file it ships, exactly as written: whole projects that sign
# with a throwaway certificate beside them. Every command must succeed, and nothing may
# warn: not configure, not the build, not verify (a setup.exe that imports a library no
# Windows has would warn, and so would a launcher that keeps its own instance name). A
# second build of each project runs nothing.
#
# Usage: check_quick_start.sh SOURCE_DIR NATIVE_TREE WINDOWS_TREE WORK_DIR
set -euo pipefail
source_dir=$1 native_tree=$2 windows_tree=$3 work=$4
pack=$native_tree/pack/stagelift-pack
readme=$source_dir/README.md
guide=$source_dir/docs/vendor-guide.md

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The fenced blocks of one language under the heading `section` (a "## " heading's
# start) of a Markdown file, those holding `pattern` (an awk regular expression; "" for
# every block), the Nth of them: block FILE SECTION LANGUAGE PATTERN N.
block() {
  awk -v section="$2" -v lang="$3" -v pattern="$4" -v wanted="$5" '
    /^## / { inside = (index($0, "## " section) == 1); next }
    inside && /^```/ {
      if (fenced) {
        fenced = 0
        if (pattern == "" || text ~ pattern) { if (++count == wanted) { printf "%s", text; exit } }
      } else if ($0 == "```" lang) {
        fenced = 1
        text = ""
      }
      next
    }
    inside && fenced { text = text $0 "\n" }
  ' "$1"
}

# The first word of every command in a shell script, continuation lines left out.
commands_of() {
  sed -e 's/#.*//' "$1" | awk '
    /^[[:space:]]*$/ { next }
    continued { continued = /\\$/; next }
    { print $1; continued = /\\$/ }'
}

# Fails when the log `file` of `what` holds a warning of any tool.
no_warning() {
  if grep -i -q 'warning' "$1"; then
    cat "$1"
    fail "$2 warns"
  fi
}

# A throwaway certificate and key, under the names the examples use, in the current folder.
make_certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Acme Tools test" \
    -keyout vendor-key.pem -out vendor-cert.pem >/dev/null 2>&1 ||
    fail "openssl could not make a certificate"
}

rm -rf "$work"
mkdir -p "$work/shell"
cd "$work/shell"
block "$readme" "Quick start" sh "" 1 >quick-start.sh
[ -s quick-start.sh ] || fail "the README has no sh block under its quick start"

# Every command is one this test runs, but for the install line.
commands=$(commands_of quick-start.sh)
for command in $commands; do
  case $command in
    apt | mkdir | rm | stagelift-pack | osslsigncode) ;;
    *) fail "the quick start runs $command, which this test does not know" ;;
  esac
done
for needed in stagelift-pack osslsigncode; do
  grep -q -x "$needed" <<<"$commands" || fail "the quick start never runs $needed"
done

cp "$windows_tree/demo/sample_program.exe" setup.exe
cp "$source_dir/demo/readme.txt" readme.txt
cp "$source_dir/res/installer.ico" acme.ico
make_certificate

# The tools as the install line puts them, elsewhere: the packer takes the launcher
# installed beside it.
cmake --install "$native_tree" --prefix "$work/installed" >/dev/null
grep -v '^apt ' quick-start.sh >run.sh
for round in first second; do
  echo "== the quick start's shell commands, the $round time"
  PATH="$work/installed/bin:$PATH" bash -euo pipefail run.sh >run.log 2>&1 ||
    { cat run.log; fail "a command of the quick start failed the $round time"; }
  cat run.log
  no_warning run.log "the quick start"
  [ -f AcmeSetup.exe ] || fail "the quick start made no AcmeSetup.exe"
  "$pack" list AcmeSetup.exe >list.txt
  grep -q '^signed' list.txt || { cat list.txt; fail "AcmeSetup.exe is not signed"; }
  # The signed file is the one its version record names.
  grep -q -x 'OriginalFilename: AcmeSetup.exe' list.txt ||
    { cat list.txt; fail "AcmeSetup.exe's record names another file"; }
done

echo "== the brand step with xz"
block "$readme" "Quick start" sh "--codec xz" 1 >xz.sh
grep -q -- '^stagelift-pack -o unsigned/AcmeSetup.exe --codec xz' xz.sh ||
  { cat xz.sh; fail "the README gives no whole brand command with --codec xz"; }
for command in $(commands_of xz.sh); do
  [ "$command" = stagelift-pack ] || fail "the xz block runs $command"
done
PATH="$work/installed/bin:$PATH" bash -euo pipefail xz.sh >xz.log 2>&1 ||
  { cat xz.log; fail "the brand step with xz failed"; }
no_warning xz.log "the brand step with xz"
"$pack" list unsigned/AcmeSetup.exe >xz-list.txt
awk 'NR > 1 && (NF == 5 || NF == 6) { print $5 }' xz-list.txt | grep -q -x xz ||
  { cat xz-list.txt; fail "the brand step with xz stored no xz row"; }
if awk 'NR > 1 && NF == 5 { print $5 }' xz-list.txt | grep -q -x zlib; then
  cat xz-list.txt
  fail "the brand step with xz stored a zlib row"
fi

cmake --install "$native_tree" --prefix "$work/cmake-installed" >/dev/null
installed=$work/cmake-installed

# Lays out in `folder` the project of `document` (the cmake block of `section` that holds
# `project(`), its build commands (the sh block holding `cmake --build`, up to an
# alternative that starts "# from"), setup.cc and a certificate; the caller adds the
# files the project stores and calls check_project.
build_project() {
  local document=$1 section=$2 folder=$3
  mkdir -p "$folder"
  cd "$folder"
  # The project is a whole one, taken as it stands.
  block "$document" "$section" cmake "project[(]" 1 >CMakeLists.txt
  for needed in cmake_minimum_required project find_package stagelift_add_installer; do
    grep -q "^$needed(" CMakeLists.txt || fail "$document: its CMake project has no $needed()"
  done
  block "$document" "$section" sh "cmake --build" 1 | sed -n '/^# from/q; p' >build.sh
  for command in $(commands_of build.sh); do
    [ "$command" = cmake ] || fail "$document: the project builds with $command, not cmake"
  done
  grep -q -- '--build' build.sh || fail "$document: its CMake project is never built"
  cp "$source_dir/tests/package/vendor/setup.cc" setup.cc
  make_certificate
  # The .deb puts the package and its toolchain file under /usr; here they are in the
  # tree's install, where CMAKE_PREFIX_PATH finds the package.
  sed "s|/usr/lib/cmake/Stagelift/|$installed/lib/cmake/Stagelift/|" build.sh >run-build.sh
}

# Runs the build that build_project laid out and checks what it made.
check_project() {
  local document=$1 output=$2
  CMAKE_PREFIX_PATH=$installed bash -euo pipefail run-build.sh >build.log 2>&1 ||
    { cat CMakeLists.txt build.log; fail "$document: the CMake project does not configure and build"; }
  no_warning build.log "$document: configuring or building the CMake project"
  [ -f "build/$output" ] || fail "$document: the CMake project made no build/$output"
  "$pack" verify "build/$output" >verify.txt 2>&1 ||
    { cat verify.txt; fail "$document: build/$output does not verify"; }
  no_warning verify.txt "$document: verify of build/$output"
  "$pack" list "build/$output" >list.txt
  grep -q '^signed (digest matches)' list.txt || { cat list.txt; fail "$document: not signed"; }
  cmake --build build >rebuild.log 2>&1 || { cat rebuild.log; fail "$document: the second build failed"; }
  grep -q -x 'ninja: no work to do\.' rebuild.log ||
    { cat rebuild.log; fail "$document: the second build ran something"; }
}

echo "== the README's CMake project"
build_project "$readme" "Quick start" "$work/cmake/readme"
cp "$source_dir/demo/readme.txt" readme.txt
cp "$source_dir/res/installer.ico" acme.ico
check_project "$readme" AcmeSetup.exe

echo "== the vendor's guide's CMake project"
build_project "$guide" "The CMake package" "$work/cmake/guide"
printf 'Welcome.\n' >welcome.txt
printf 'int engine_version(void) { return 1; }\n' >engine.c
i686-w64-mingw32-gcc -shared -o engine.dll engine.c
check_project "$guide" "Vendor Setup.exe"
"$pack" list "build/Vendor Setup.exe" | grep -q '^engine.dll ' || fail "the guide's project stores no engine.dll"
echo "the quick start works as written"
