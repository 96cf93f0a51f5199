#!/usr/bin/env bash
# Lists the release archives in DIR and checks each: its name carries VERSION, it holds
# exactly the files a vendor needs (nothing of the tests), and its packer prints VERSION;
# the .deb is also what Debian's lintian accepts, with a copyright file whose every
# licence is spelt out and a changelog whose latest entry is VERSION, both
# naming MAINTAINER.
# Usage: check_archives.sh DIR VERSION MAINTAINER
set -euo pipefail
dir=$1 version=$2 maintainer=$3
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
         lib/cmake/Stagelift/StageliftAddInstaller.cmake
         lib/cmake/Stagelift/toolchain-mingw-i686.cmake share/stagelift/Installer.exe
         share/doc/stagelift/README.md share/doc/stagelift/vendor-guide.md
         share/doc/stagelift/LICENSE share/doc/stagelift/copyright
         share/doc/stagelift/changelog.gz share/man/man1/stagelift-pack.1.gz
         share/bash-completion/completions/stagelift-pack)

# The documentation under ROOT (the archive's prefix) of an archive called WHAT: every
# relative link of the README and the vendor's guide leads to a file installed beside
# them; the manual page renders without a warning from groff or man, and bash-completion
# finds the completion there and completes commands, options, level names and files.
check_docs() {
  local what=$1 root=$2 page=$2/share/man/man1/stagelift-pack.1.gz
  python3 "$(dirname "$0")/../docs/check_links.py" "$root/share/doc/stagelift" \
    >"$scratch/links.log" 2>&1 || { cat "$scratch/links.log" >&2; fail "links in the docs of $what"; }
  grep -q '^[1-9][0-9]* relative links in 2 files, 0 broken$' "$scratch/links.log" ||
    { cat "$scratch/links.log" >&2; fail "the docs of $what are not the README and the guide"; }
  zcat "$page" | groff -ww -z -man 2>"$scratch/groff.log" && [ ! -s "$scratch/groff.log" ] ||
    { cat "$scratch/groff.log" >&2; fail "groff warns about the manual page of $what"; }
  MANWIDTH=80 man -l "$page" >"$scratch/man.txt" 2>"$scratch/man.log" && [ ! -s "$scratch/man.log" ] ||
    { cat "$scratch/man.log" >&2; fail "man does not render the manual page of $what"; }
  for heading in NAME SYNOPSIS COMMANDS OPTIONS "EXIT STATUS" FILES SIGNING EXAMPLES; do
    grep -q "^$heading\$" "$scratch/man.txt" || fail "the manual page of $what has no $heading"
  done
  grep -q "stagelift $version" "$scratch/man.txt" || fail "the manual page of $what is not $version"
  mkdir -p "$scratch/files" && touch "$scratch/files/acme.ico" "$scratch/files/acme.txt"
  XDG_DATA_DIRS=$root/share bash --norc --noprofile >"$scratch/completions" 2>&1 <<COMPLETE ||
source /usr/share/bash-completion/bash_completion
__load_completion stagelift-pack || { echo "not found"; exit 1; }
cd "$scratch/files"
complete_line() {
  COMP_LINE=\$1 COMP_POINT=\${#1}
  read -r -a COMP_WORDS <<<"\$1"
  [[ \$1 == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=\$((\${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _stagelift_pack
  echo "\$1|\$(printf '%s\n' "\${COMPREPLY[@]}" | sort | tr '\n' ' ')"
}
complete_line 'stagelift-pack ex'
complete_line 'stagelift-pack --execution-level h'
complete_line 'stagelift-pack --lev'
complete_line 'stagelift-pack --codec '
complete_line 'stagelift-pack --codec xz --level 1'
complete_line 'stagelift-pack --level 1'
complete_line 'stagelift-pack extract Setup.exe --f'
complete_line 'stagelift-pack list --'
complete_line 'stagelift-pack help v'
complete_line 'stagelift-pack help --q'
complete_line 'stagelift-pack --icon a'
complete_line 'stagelift-pack -o Setup.exe a'
complete_line 'stagelift-pack --sil'
complete_line 'stagelift-pack --silent-switch /q'
complete_line 'stagelift-pack -o Setup.exe bin/setup.exe Acme.msi=out/acme.msi readme.txt --program '
COMPLETE
    { cat "$scratch/completions" >&2; fail "bash-completion does not load the completion of $what"; }
  cat >"$scratch/completions.expected" <<'EXPECTED'
stagelift-pack ex|extract 
stagelift-pack --execution-level h|highestAvailable 
stagelift-pack --lev|--level 
stagelift-pack --codec |xz zlib 
stagelift-pack --codec xz --level 1|1 
stagelift-pack --level 1|1 10 11 12 
stagelift-pack extract Setup.exe --f|--force 
stagelift-pack list --|--help --json --no-progress --quiet --version 
stagelift-pack help v|verify 
stagelift-pack help --q|--quiet 
stagelift-pack --icon a|acme.ico 
stagelift-pack -o Setup.exe a|acme.ico acme.txt 
stagelift-pack --sil|--silent-switch 
stagelift-pack --silent-switch /q|/qn /quiet 
stagelift-pack -o Setup.exe bin/setup.exe Acme.msi=out/acme.msi readme.txt --program |Acme.msi setup.exe 
EXPECTED
  diff -u "$scratch/completions.expected" "$scratch/completions" >&2 ||
    fail "the completion of $what completes other words"
}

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
check_docs "$(basename "$tgz")" "$scratch/tgz-root/$top"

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
dpkg-deb --field "$deb" Depends | grep -q 'zlib1g' || fail "the .deb does not depend on zlib"
# list, verify and extract check signatures with OpenSSL's libcrypto.
dpkg-deb --field "$deb" Depends | grep -q 'libssl3' || fail "the .deb does not depend on libssl3"
[ "$(dpkg-deb --field "$deb" Maintainer)" = "$maintainer" ] || fail "the .deb's Maintainer"
check_docs "$(basename "$deb")" "$scratch/deb-root/usr"
docs=$scratch/deb-root/usr/share/doc/stagelift
zcat "$docs/changelog.gz" >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's latest entry is not version $version"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Maintainer)" = "$maintainer" ] ||
  fail "the changelog's latest entry is not signed by the maintainer"
# Every licence a Files paragraph names has a paragraph of its own with its text.
python3 - "$docs/copyright" <<'PYTHON' || fail "the copyright file"
import re, sys
paragraphs = [p for p in open(sys.argv[1], encoding="utf-8").read().split("\n\n") if p.strip()]
assert paragraphs[0].startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
named, texts = set(), set()
for p in paragraphs[1:]:
    licence = re.search(r"^License: (.*)$", p, re.M).group(1)
    if p.startswith("Files:"):
        named.update(n.strip() for n in re.sub(r" with \S+ exception$", "", licence).split(" and "))
    else:
        texts.add(re.sub(r" with \S+ exception$", "", licence))
        assert len(p.splitlines()) > 1, licence + " has no text"
assert "Zlib" in named, "our licence is not named"
missing = named - texts
assert not missing, "no text for " + ", ".join(sorted(missing))
PYTHON
# lintian at its default level: not one error or warning.
lintian "$deb" >"$scratch/lintian" 2>&1 || true
grep -v '^running with root privileges' "$scratch/lintian" >"$scratch/tags" || true
[ ! -s "$scratch/tags" ] || { cat "$scratch/tags" >&2; fail "lintian reports on $(basename "$deb")"; }

echo "== $(basename "$zip")"
unzip -l "$zip"
unzip -Z1 "$zip" | grep -v '/$' >"$scratch/zip"
top=stagelift-$version-win32
expect_files "$(basename "$zip")" "$scratch/zip" "$top/bin/stagelift-pack.exe" "${package[@]/#/$top/}"
# The zip's package is for a Windows build host: on this one it says so instead of
# handing out a packer it does not have.
mkdir "$scratch/zip-root" "$scratch/project" && unzip -q "$zip" -d "$scratch/zip-root"
check_docs "$(basename "$zip")" "$scratch/zip-root/$top"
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
