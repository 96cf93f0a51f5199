#!/usr/bin/env bash
# Builds Installer.exe and stagelift-pack.exe in two fresh Windows trees at different
# paths, one after the other, and compares them byte for byte.
# Usage: check_reproducible.sh SOURCE_DIR TOOLCHAIN_FILE SCRATCH_DIR
set -euo pipefail
source_dir=$1
toolchain=$2
scratch=$3

rm -rf "$scratch"
mkdir -p "$scratch"
# Paths of different lengths, so that a build path written into a file shows too.
trees=("$scratch/a" "$scratch/the-second-tree")
for tree in "${trees[@]}"; do
  if ! cmake -S "$source_dir" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" >"$tree.log" 2>&1 ||
    ! cmake --build "$tree" --target Installer stagelift-pack >>"$tree.log" 2>&1; then
    cat "$tree.log" >&2
    echo "reproducible: $tree failed to build" >&2
    exit 1
  fi
  # A link time stamp has a resolution of one second: the second link comes later.
  sleep 1
done

status=0
for file in src/bootstrap/Installer.exe pack/stagelift-pack.exe; do
  first=${trees[0]}/$file
  second=${trees[1]}/$file
  if cmp -s "$first" "$second"; then
    echo "same: $file ($(stat -c %s "$first") bytes, sha256 $(sha256sum <"$first" | cut -c1-16))"
  else
    echo "differ: $file" >&2
    cmp -l "$first" "$second" | head -8 >&2 || true
    diff <(i686-w64-mingw32-objdump -p "$first" | head -40) \
         <(i686-w64-mingw32-objdump -p "$second" | head -40) >&2 || true
    status=1
  fi
done
if [ "$status" -eq 0 ]; then rm -rf "$scratch"; fi
exit "$status"
