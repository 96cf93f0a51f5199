#!/usr/bin/env bash
# The CMake package as a vendor uses it: installed from the native tree (packer, launcher,
# package) and moved elsewhere, then the vendor project in vendor/ configured against it
# with the mingw toolchain and built. Its packed installer runs under Wine and starts the
# vendor's program with its file; changing an input packs again, and a build with nothing
# changed does nothing. The branding options are checked in the command the build runs
# and in what the branded installer it builds carries.
#
# Usage: package_test.sh SOURCE_DIR NATIVE_TREE WINEPREFIX WORK_DIR
set -euo pipefail
source_dir=$1 native_tree=$2 prefix=$3 work=$4
tools=$source_dir/tools

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/run"
cmake --install "$native_tree" --prefix "$work/installed" >/dev/null
# Where a vendor unpacked it: nothing in the package may name the install prefix.
mv "$work/installed" "$work/unpacked here"
stage="$work/unpacked here"
cp -r "$source_dir/tests/package/vendor" "$work/vendor"
src=$work/vendor build=$work/build
icon=$source_dir/res/installer.ico

# The vendor builds with the toolchain file the package ships, as the README says.
configure() {
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$stage/lib/cmake/Stagelift/toolchain-mingw-i686.cmake" \
    -DCMAKE_PREFIX_PATH="$stage" "$@"
}

echo "== the branding options become the packer's"
configure -DVENDOR_BRANDED=ON -DVENDOR_ICON="$icon" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the vendor project does not configure"; }
expected="\"$stage/bin/stagelift-pack\" -o $build/branded/Setup.exe"
expected+=" --launcher \"$stage/share/stagelift/Installer.exe\" --icon $icon"
expected+=" --version-string \"CompanyName=Vendor Ltd\" --version-string ProductName=Tool"
expected+=" --file-version 2.3.4.5 --product-version 2.3.0.0 --execution-level asInvoker"
expected+=" --codec zlib --no-solid --level 0 --caption \"Vendor Ltd — Setup\" --message \"The setup could not start.\""
expected+=" --instance-name \"Vendor Tool Setup\" --work-directory-name \"Vendor Tool - \""
expected+=" --silent-switch /S --silent-switch /quiet"
expected+=" --caption-for de \"Vendor Ltd — Installation\" --caption-for ja-JP セットアップ"
expected+=" --message-for de \"Die Installation konnte nicht starten.\""
expected+=" --name welcome.txt $src/welcome.txt --name setup.exe $build/setup.exe"
grep -F -q -- "&& $expected"$'\n' <(grep '^  COMMAND = ' "$build/build.ninja"; echo) ||
  { grep -F 'branded' "$build/build.ninja"; fail "the branded pack command is not: $expected"; }
grep -E -q "^build branded/Setup\.exe .*: CUSTOM_COMMAND .*$icon" "$build/build.ninja" ||
  fail "the branded output does not depend on its icon"
cmake --build "$build" --target vendor_branded >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "the branded installer does not build"; }
"$stage/bin/stagelift-pack" list "$build/branded/Setup.exe" >"$work/branded-list.txt"
for line in "CompanyName: Vendor Ltd" "ProductName: Tool" "file version: 2.3.4.5" \
  "product version: 2.3.0.0" "execution level: asInvoker" "OriginalFilename: Setup.exe" \
  "instance name: Vendor Tool Setup" "work directory name: Vendor Tool - " \
  "caption: Vendor Ltd — Setup" "caption (ja-JP): セットアップ" \
  "message (de): Die Installation konnte nicht starten." 'silent switches: "/S" "/quiet"' \
  "progress window: yes" "progress text: Preparing the Vendor Tool…" \
  "progress text (de): Vendor Tool wird vorbereitet…"; do
  grep -F -x -q "$line" "$work/branded-list.txt" ||
    { cat "$work/branded-list.txt"; fail "the branded installer lacks \"$line\""; }
done

echo "== wrong calls are refused"
while IFS='|' read -r misuse message; do
  if configure -DVENDOR_BRANDED=OFF -DVENDOR_MISUSE="$misuse" >"$work/misuse.log" 2>&1; then
    fail "$misuse: configured"
  fi
  tr -s ' \n' ' ' <"$work/misuse.log" | grep -F -q "$message" ||
    { cat "$work/misuse.log"; fail "$misuse: no message \"$message\""; }
done <<'CASES'
no-output|stagelift_add_installer(bad): OUTPUT is required
nothing-to-store|stagelift_add_installer(bad): FILES or PROGRAM is required
bad-level|stagelift_add_installer(bad): LEVEL is 0 to 12, not "13"
bad-codec|stagelift_add_installer(bad): CODEC is zlib or xz, not "zstd"
bad-xz-level|stagelift_add_installer(bad): LEVEL is 0 to 9 with CODEC xz, not "12"
bad-solid|stagelift_add_installer(bad): SOLID is ON or OFF, not "sometimes"
unknown-argument|stagelift_add_installer(bad): unknown arguments COMPRESSION;9
sign-without-output|stagelift_add_installer(bad): SIGN_COMMAND names no @OUTPUT@, the signed file it is to write
bad-execution-level|stagelift_add_installer(bad): EXECUTION_LEVEL is asInvoker, highestAvailable or requireAdministrator, not "admin"
bad-file-version|stagelift_add_installer(bad): FILE_VERSION takes four numbers from 0 to 65535 as A.B.C.D, not "2.3.4"
bad-version-string|stagelift_add_installer(bad): VERSION_STRINGS names "Company", which is none of
bad-language|stagelift_add_installer(bad): CAPTION_FOR takes language tags such as de, ja-JP or sr-Latn-RS (a language of 2 or 3 letters, then, each after a '-', a script of 4 letters, a region of 2 letters or 3 digits, variants, extensions and x- for private use, each optional), not "de_DE"
word-language|stagelift_add_installer(bad): MESSAGE_FOR takes language tags such as de, ja-JP or sr-Latn-RS (a language of 2 or 3 letters, then, each after a '-', a script of 4 letters, a region of 2 letters or 3 digits, variants, extensions and x- for private use, each optional), not "german"
odd-pairs|stagelift_add_installer(bad): MESSAGE_FOR takes pairs of a language tag and a text
odd-progress-pairs|stagelift_add_installer(bad): PROGRESS_TEXT_FOR takes pairs of a language tag and a text
long-progress-text|stagelift_add_installer(bad): PROGRESS_TEXT has 2048 bytes, more than the 2047 the launcher takes
semicolon-progress-text|stagelift_add_installer(bad): PROGRESS_TEXT holds a semicolon
long-caption|stagelift_add_installer(bad): CAPTION has 256 bytes, more than the 255 the launcher takes
empty-message|stagelift_add_installer(bad): MESSAGE is empty
control-in-message|stagelift_add_installer(bad): MESSAGE holds a control character
backslash-instance|stagelift_add_installer(bad): INSTANCE_NAME holds a '\', which separates the event namespaces
slash-directory|stagelift_add_installer(bad): WORK_DIRECTORY_NAME holds one of \ / : < > " | ? * %, which
percent-directory|stagelift_add_installer(bad): WORK_DIRECTORY_NAME holds one of \ / : < > " | ? * %, which
semicolon-caption|stagelift_add_installer(bad): CAPTION holds a semicolon, which CMake takes for a list separator
semicolon-version-string|stagelift_add_installer(bad): VERSION_STRINGS CompanyName holds a semicolon
semicolon-message-for|stagelift_add_installer(bad): MESSAGE_FOR de holds a semicolon
backslash-caption|stagelift_add_installer(bad): CAPTION ends in a backslash, which would join the argument after it
backslash-caption-for|stagelift_add_installer(bad): CAPTION_FOR de ends in a backslash
genex-caption|stagelift_add_installer(bad): CAPTION holds '$<', which the build would evaluate as a generator expression
genex-instance|stagelift_add_installer(bad): INSTANCE_NAME holds '$<'
bracket-message|stagelift_add_installer(bad): MESSAGE holds a '[' without a ']' after it
c1-caption|stagelift_add_installer(bad): CAPTION holds a control character
latin1-message|stagelift_add_installer(bad): MESSAGE is not well-formed UTF-8 (at byte 3)
bracket-file|stagelift_add_installer(bad): FILES holds a '[' without a ']' after it, which would join the arguments after it to this one
bracket-program|stagelift_add_installer(bad): PROGRAM holds a ']' without a '[' before it
bracket-icon|stagelift_add_installer(bad): ICON holds a '[' without a ']' after it
bracket-output|stagelift_add_installer(bad): OUTPUT holds a '[' without a ']' after it
bracket-sign-command|stagelift_add_installer(bad): SIGN_COMMAND holds a '[' without a ']' after it
bracket-version-string|stagelift_add_installer(bad): VERSION_STRINGS ProductName holds a ']' without a '[' before it
bracket-caption-for|stagelift_add_installer(bad): CAPTION_FOR de holds a ']' without a '[' before it
bracket-instance|stagelift_add_installer(bad): INSTANCE_NAME holds a '[' without a ']' after it
bracket-work-directory|stagelift_add_installer(bad): WORK_DIRECTORY_NAME holds a ']' without a '[' before it
newline-file|stagelift_add_installer(bad): FILES holds a control character
newline-sign-command|stagelift_add_installer(bad): SIGN_COMMAND holds a control character
semicolon-output|stagelift_add_installer(bad): OUTPUT holds a semicolon
empty-program|stagelift_add_installer(bad): PROGRAM is empty
newline-version-string|stagelift_add_installer(bad): VERSION_STRINGS Comments holds a control character
c1-version-string|stagelift_add_installer(bad): VERSION_STRINGS Comments holds a control character
latin1-version-string|stagelift_add_installer(bad): VERSION_STRINGS CompanyName is not well-formed UTF-8 (at byte 3)
long-version-string|stagelift_add_installer(bad): VERSION_STRINGS Comments has 2048 bytes, more than the 2047 the launcher takes
space-switch|stagelift_add_installer(bad): SILENT_SWITCHES "/D=C:\A B" holds a space
twice-switch|stagelift_add_installer(bad): SILENT_SWITCHES gives "/S" twice
empty-switch|stagelift_add_installer(bad): SILENT_SWITCHES is empty
seventeen-switches|stagelift_add_installer(bad): SILENT_SWITCHES gives 17 switches, more than the 16 the launcher takes
CASES
# Brackets in pairs split as CMake splits any list: such a call configures, and each
# value reaches the packer as one argument.
configure -DVENDOR_BRANDED=OFF -DVENDOR_MISUSE=balanced-brackets >"$work/misuse.log" 2>&1 ||
  { cat "$work/misuse.log"; fail "balanced brackets were refused"; }
expected="--version-string ProductName=[Acme] --caption \"Acme [Beta]\""
expected+=" --name \"notes [draft].txt\" \"$src/notes [draft].txt\" --name welcome.txt $src/welcome.txt"
grep -F -q -- "$expected"$'\n' <(grep '^  COMMAND = ' "$build/build.ninja"; echo) ||
  { grep -F 'fine' "$build/build.ninja"; fail "the bracketed values are not the packer's arguments"; }

echo "== the work directory name is judged as the packer judges it"
# Each name is configured and packed with the packer itself: both refuse it, or both take
# it. "COM¹." passed the configure step before and failed the build.
launcher="$stage/share/stagelift/Installer.exe"
for name in "COM¹." "lpt³ .log" "com3." "CONOUT\$." "NUL ." $'a\xe2\x80\xaeb - ' $'caf\xe9 - ' \
  "x<y" "Acme Setup - " "COM¹" "CON" "LPT²x." "Acme. - " "COM10." " CON." "Acme — Setup "; do
  configured=0
  configure -DVENDOR_BRANDED=OFF -DVENDOR_MISUSE=work-directory \
    "-DVENDOR_WORK_DIRECTORY=$name" >"$work/misuse.log" 2>&1 || configured=1
  packed=0
  "$stage/bin/stagelift-pack" -q -o "$work/name-check.exe" --launcher "$launcher" \
    --work-directory-name "$name" "$src/welcome.txt" >"$work/pack-name.log" 2>&1 || packed=1
  [ "$configured" = "$packed" ] ||
    { cat "$work/misuse.log" "$work/pack-name.log"; fail "\"$name\": configure $configured, pack $packed"; }
done

echo "== a SIGN_COMMAND signs what was packed, and the build verifies it"
# The certificate and key lie beside the project's CMakeLists.txt and are named as its
# files are, relative to it: the command runs there.
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj "/CN=Vendor Ltd test" \
  -keyout "$src/vendor-key.pem" -out "$src/vendor-cert.pem" >"$work/openssl.log" 2>&1 ||
  { cat "$work/openssl.log"; fail "openssl could not make a certificate"; }
cp "$src/vendor-cert.pem" "$work/cert.pem"
signing=(-DVENDOR_SIGN_CERT=vendor-cert.pem -DVENDOR_SIGN_KEY=vendor-key.pem)
configure -DVENDOR_BRANDED=OFF -DVENDOR_MISUSE= "${signing[@]}" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the vendor project does not configure"; }
cmake --build "$build" --target vendor_signed vendor_signed_in_place >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "the signed installers do not build"; }
grep -q 'Packing and signing signed/Setup.exe' "$work/build.log" ||
  { cat "$work/build.log"; fail "no signing step"; }
for signed in "$build/signed/Setup.exe" "$build/signed-in-place/Setup.exe"; do
  osslsigncode verify -CAfile "$work/cert.pem" -in "$signed" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "$signed: osslsigncode does not verify it"; }
  "$stage/bin/stagelift-pack" list "$signed" >"$work/signed-list.txt"
  # The branded one names the signed file, not the unsigned one, in its record.
  lines=("signed \(digest matches\): certificate table of [0-9]+ bytes at offset [0-9]+, SHA-256; the payload lies inside the signed range.*")
  [ "$signed" = "$build/signed/Setup.exe" ] && lines+=("OriginalFilename: Setup\.exe")
  for line in "${lines[@]}"; do
    grep -E -x -q "$line" "$work/signed-list.txt" ||
      { cat "$work/signed-list.txt"; fail "$signed: list does not say \"$line\""; }
  done
  [ ! -e "$signed.signing" ] || fail "$signed.signing was left behind"
done
# A signed file that verify refuses (data appended after signing) fails the build and
# never becomes OUTPUT.
rm -f "$build/signed/Setup.exe"
cat >"$work/append.sh" <<'APPEND'
osslsigncode sign -certs "$1" -key "$2" -h sha256 -in "$3" -out "$4" >/dev/null &&
  printf 'appended after signing' >>"$4"
APPEND
configure -DVENDOR_SIGN_APPENDING="$work/append.sh" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the vendor project does not configure"; }
if cmake --build "$build" --target vendor_signed >"$work/build.log" 2>&1; then
  fail "a signed file followed by data was built"
fi
grep -q 'bytes follow it' "$work/build.log" || { cat "$work/build.log"; fail "no reason given"; }
[ ! -e "$build/signed/Setup.exe" ] || fail "the refused file became signed/Setup.exe"
configure -DVENDOR_SIGN_CERT= -DVENDOR_SIGN_APPENDING= >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the vendor project does not configure"; }

echo "== a second build runs nothing, with either generator, signed or not"
# Each rebuild of a signed file would cost a timestamp request, or a PIN on a token.
for generator in Ninja "Unix Makefiles"; do
  tree="$work/rebuild-${generator// /-}"
  cmake -S "$src" -B "$tree" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$stage/lib/cmake/Stagelift/toolchain-mingw-i686.cmake" \
    -DCMAKE_PREFIX_PATH="$stage" "${signing[@]}" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "$generator: the vendor project does not configure"; }
  cmake --build "$tree" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "$generator: the first build failed"; }
  for made in "Packing Vendor Setup.exe" "Packing and signing signed/Setup.exe" \
    "Packing and signing signed-in-place/Setup.exe"; do
    grep -q "$made" "$work/build.log" || { cat "$work/build.log"; fail "$generator: no $made"; }
  done
  outputs=("$tree/Vendor Setup.exe" "$tree/signed/Setup.exe" "$tree/signed-in-place/Setup.exe")
  before=$(stat -c '%n %y' "${outputs[@]}")
  cmake --build "$tree" >"$work/rebuild.log" 2>&1 ||
    { cat "$work/rebuild.log"; fail "$generator: the second build failed"; }
  # Ninja says it had no work; make names each target it found up to date, and nothing else.
  if [ "$generator" = Ninja ]; then
    grep -q -x 'ninja: no work to do\.' "$work/rebuild.log" ||
      { cat "$work/rebuild.log"; fail "$generator: the second build ran something"; }
  elif grep -v -E -q '^\[ *[0-9]+%\] Built target [a-z_]+$' "$work/rebuild.log"; then
    cat "$work/rebuild.log"
    fail "$generator: the second build ran something"
  fi
  [ "$(stat -c '%n %y' "${outputs[@]}")" = "$before" ] ||
    fail "$generator: the second build wrote an installer again"
done

echo "== the vendor's build packs its program"
configure -DVENDOR_BRANDED=OFF -DVENDOR_MISUSE= >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the vendor project does not configure"; }
output="$build/Vendor Setup.exe"
cmake --build "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build failed"; }
grep -q 'Packing Vendor Setup.exe' "$work/build.log" || { cat "$work/build.log"; fail "no pack step"; }
"$stage/bin/stagelift-pack" list "$output" >"$work/list.txt"
# The program is stored last, so it is the one the launcher starts.
names=$(awk 'NR > 1 && NF == 5 && ($5 == "zlib" || $5 == "xz") { print $1 }' "$work/list.txt" | tr '\n' ' ')
[ "$names" = "welcome.txt setup.exe " ] || { cat "$work/list.txt"; fail "stored names: $names"; }

# Runs the packed installer in run/ and checks what the vendor's program recorded.
run_installer() {
  local welcome=$1
  rm -f "$work/run/setup-record.txt"
  (cd "$work/run" && bash "$tools/wine-run.sh" "$prefix" "$output") ||
    fail "the installer exited with $?"
  for _ in $(seq 300); do
    [ -s "$work/run/setup-record.txt" ] && break
    sleep 0.1
  done
  [ -s "$work/run/setup-record.txt" ] || fail "the vendor's program did not run"
  local launcher
  launcher=$(WINEPREFIX=$prefix winepath -w "$output" 2>/dev/null)
  local line
  line=$(sed -n 1p "$work/run/setup-record.txt" | tr -d '\r')
  [[ "$line" == '"'*'\Quenvarl Installer Bootstrap - '????????'\setup.exe" --path="'"$launcher"'"' ]] ||
    fail "the program's command line: $line"
  [ "$(sed -n '2,$p' "$work/run/setup-record.txt")" = "$welcome" ] ||
    fail "welcome.txt read: $(sed -n '2,$p' "$work/run/setup-record.txt")"
}
echo "== the installer starts the program with its file, under Wine"
run_installer "Welcome to the vendor tool."

echo "== a build with nothing changed does nothing"
before=$(stat -c %Y.%y "$output")
cmake --build "$build" >"$work/build.log" 2>&1
grep -q '^ninja: no work to do\.$' "$work/build.log" || { cat "$work/build.log"; fail "it built"; }
[ "$(stat -c %Y.%y "$output")" = "$before" ] || fail "the installer was written again"

echo "== a changed file is packed again"
printf 'Welcome to version two.\n' >"$src/welcome.txt"
cmake --build "$build" >"$work/build.log" 2>&1
grep -q 'Packing Vendor Setup.exe' "$work/build.log" || { cat "$work/build.log"; fail "not packed"; }
if grep -q 'Linking' "$work/build.log"; then fail "the program was linked again"; fi
run_installer "Welcome to version two."

echo "== a rebuilt program is packed again"
touch "$src/setup.cc"
before=$(stat -c %Y.%y "$output")
cmake --build "$build" >"$work/build.log" 2>&1
grep -q 'Linking CXX executable setup.exe' "$work/build.log" &&
  grep -q 'Packing Vendor Setup.exe' "$work/build.log" || { cat "$work/build.log"; fail "not packed"; }
[ "$(stat -c %Y.%y "$output")" != "$before" ] || fail "the installer was not written again"
echo "PASS"
