#!/usr/bin/env bash
# Makes the signed launchers that e2e_signed_launcher_test runs under Wine, with the
# real tools a vendor uses, and checks what needs no Windows: a throwaway self-signed
# certificate (openssl, made here, never kept anywhere else); Installer.exe packed by
# stagelift-pack (its checksum, as osslsigncode computes it, over the whole file, branded
# or not) and signed by osslsigncode, once and twice (-nest); a launcher written
# unaligned by this test's own writer, then signed; the signatures verify and break
# when one byte of a stored stream changes; stagelift-pack list and verify report
# signing; a signed Installer.exe given as --launcher is stripped with one warning and
# packs to the same bytes as the unsigned one; extract takes the files out of a signed
# file; a launcher branded and packed in one call, then signed; a payload appended to a
# signed file inside its certificate table, which still verifies but is refused. Prints
# the sizes.
# Usage: sign_prepare.sh WORK INSTALLER RECORDER PACK
set -euo pipefail
work=$1
installer=$2
recorder=$3
pack=$4
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
size() { stat -c %s "$1"; }

[ -x "$pack" ] || fail "the packer $pack has not been built"
[ -f "$installer" ] || fail "the launcher $installer has not been built"
command -v osslsigncode >/dev/null || fail "osslsigncode is missing (tools/setup.sh installs it)"
command -v openssl >/dev/null || fail "openssl is missing (tools/setup.sh installs it)"

rm -rf "$work"
mkdir -p "$work/payload"
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj "/CN=stagelift test signer" \
  -keyout key.pem -out cert.pem >openssl.log 2>&1 || fail "openssl: $(cat openssl.log)"
sign() {  # sign IN OUT [EXTRA...]
  local in=$1 out=$2
  shift 2
  osslsigncode sign -certs cert.pem -key key.pem -n "stagelift test" "$@" \
    -in "$in" -out "$out" >sign.log 2>&1 || fail "osslsigncode sign $in: $(cat sign.log)"
}
verifies() {  # verifies FILE: the signature holds
  osslsigncode verify -CAfile cert.pem -in "$1" >verify.log 2>&1
}

cp "$recorder" payload/setup.exe
head -c 300000 /dev/urandom >payload/data.bin
printf 'Read me first.\r\n' >payload/readme.txt
files=(payload/setup.exe payload/data.bin payload/readme.txt)

"$pack" -o Packed.exe --launcher "$installer" "${files[@]}" >pack.log 2>&1 ||
  fail "stagelift-pack: $(cat pack.log)"
[ $(($(size Packed.exe) % 8)) -eq 0 ] || fail "Packed.exe is $(size Packed.exe) bytes long"
checksum_holds() {  # checksum_holds FILE: osslsigncode finds the checksum over the whole file
  osslsigncode verify -CAfile cert.pem -in "$1" >checksum.log 2>&1
  grep -q "PE checksum" checksum.log && ! grep -qi "invalid PE checksum" checksum.log
}
checksum_holds Packed.exe || fail "osslsigncode on Packed.exe: $(cat checksum.log)"
sign Packed.exe Signed.exe
sign Signed.exe Nested.exe -nest -h sha1
python3 "$here/write_unaligned.py" Unaligned.exe "$installer" \
  setup.exe=payload/setup.exe data.bin=payload/data.bin readme.txt=payload/readme.txt
sign Unaligned.exe UnalignedSigned.exe

for file in Signed.exe Nested.exe UnalignedSigned.exe; do
  verifies "$file" || fail "osslsigncode verify $file: $(cat verify.log)"
  "$pack" verify "$file" >check.log 2>&1 || fail "stagelift-pack verify $file: $(cat check.log)"
  grep -q "^signed (digest matches): certificate table of .*; the payload lies inside the signed range; the certificate's trust was not checked$" check.log ||
    fail "stagelift-pack verify $file does not report the signature: $(cat check.log)"
  "$pack" list "$file" >check.log 2>&1 || fail "stagelift-pack list $file: $(cat check.log)"
  grep -q "^signed (digest matches): certificate table of " check.log ||
    fail "list $file: $(cat check.log)"
done
# extract reads a signed file as the launcher does: the stored files, byte for byte.
"$pack" extract Nested.exe -C extracted -q >extract.log 2>&1 ||
  fail "stagelift-pack extract Nested.exe: $(cat extract.log)"
for file in "${files[@]}"; do
  cmp "$file" "extracted/$(basename "$file")" || fail "extract gives other bytes for $file"
done
"$pack" verify Packed.exe >check.log 2>&1 || fail "stagelift-pack verify Packed.exe: $(cat check.log)"
grep -q "^not signed: no certificate table$" check.log || fail "verify Packed.exe: $(cat check.log)"
"$pack" list Packed.exe >packed-list.log 2>&1
"$pack" list Signed.exe >signed-list.log 2>&1
[ "$(head -n -1 packed-list.log)" = "$(head -n -1 signed-list.log)" ] ||
  fail "list shows other rows once signed"

# The signature covers the payload: one byte of the first stored stream changed breaks it.
first_stream=$(($(size "$installer") + 100))
cp Signed.exe Tampered.exe
byte=$(od -An -tu1 -j "$first_stream" -N1 Tampered.exe | tr -d ' ')
printf "$(printf '\\%03o' $((byte ^ 1)))" |
  dd of=Tampered.exe bs=1 seek="$first_stream" conv=notrunc status=none
cmp -s Signed.exe Tampered.exe && fail "the byte was not changed"
if verifies Tampered.exe; then fail "the signature still verifies after a stream changed"; fi
if "$pack" verify Tampered.exe >check.log 2>&1; then fail "stagelift-pack verifies Tampered.exe"; fi
grep -q "the signature does not match the file" check.log || fail "verify Tampered.exe: $(cat check.log)"

# A payload appended to Signed.exe inside its certificate table, the security
# directory's size and the WIN_CERTIFICATE's length grown over it and nothing else
# changed: the signature does not cover the table, so a verifier that does not check
# the table's padding still accepts it (what osslsigncode says is printed), but the
# trailer at the end lies inside the table and stagelift-pack refuses the file
# (e2e_signed_launcher_test runs it). Appended after the table without growing it, the
# signature breaks.
python3 "$here/extend_signature.py" Extended.exe Signed.exe setup.exe=payload/setup.exe
if verifies Extended.exe; then
  extended_verdict="passes"
else
  extended_verdict="fails"
fi
for command in "verify Extended.exe" "list Extended.exe" "extract Extended.exe -C extended"; do
  if "$pack" $command >check.log 2>&1; then
    fail "stagelift-pack $command reads the payload appended inside the certificate table"
  fi
  grep -q "its last 16 bytes hold a trailer, but they lie inside the certificate table" check.log ||
    fail "stagelift-pack $command refuses otherwise: $(cat check.log)"
done
[ ! -e extended ] || fail "extract wrote files out of Extended.exe"
python3 "$here/extend_signature.py" --after-table Appended.exe Signed.exe \
  setup.exe=payload/setup.exe
if verifies Appended.exe; then fail "a payload appended after the table keeps the signature"; fi

# A signed bare launcher: its signature is removed with one warning, the output is the
# one the unsigned launcher gives.
sign "$installer" InstallerSigned.exe
verifies InstallerSigned.exe || fail "osslsigncode verify InstallerSigned.exe: $(cat verify.log)"
"$pack" -o Restripped.exe --launcher InstallerSigned.exe "${files[@]}" >strip.log 2>&1 ||
  fail "stagelift-pack with a signed launcher: $(cat strip.log)"
[ "$(cat strip.log)" = "stagelift-pack: warning: the launcher's signature was removed: sign the output" ] ||
  fail "the warning is not the one line expected: $(cat strip.log)"
cmp Packed.exe Restripped.exe || fail "packing the signed launcher gives other bytes"
# Branded from the signed launcher in the same call, then signed: a vendor's whole round.
"$pack" -o Branded.exe --launcher InstallerSigned.exe --version-string "CompanyName=Vendor Ltd" \
  --file-version 2.0.0.1 --execution-level asInvoker "${files[@]}" >brand.log 2>&1 ||
  fail "stagelift-pack with branding: $(cat brand.log)"
grep -q "the launcher's signature was removed" brand.log || fail "no warning: $(cat brand.log)"
checksum_holds Branded.exe || fail "osslsigncode on Branded.exe: $(cat checksum.log)"
sign Branded.exe BrandedSigned.exe
verifies BrandedSigned.exe || fail "osslsigncode verify BrandedSigned.exe: $(cat verify.log)"
"$pack" list BrandedSigned.exe >check.log 2>&1 || fail "list BrandedSigned.exe: $(cat check.log)"
for line in "CompanyName: Vendor Ltd" "file version: 2.0.0.1" "execution level: asInvoker"; do
  grep -F -x -q "$line" check.log || fail "BrandedSigned.exe lacks \"$line\": $(cat check.log)"
done
grep -q "^signed (digest matches): certificate table of .*; the payload lies inside the signed range; the certificate's trust was not checked$" check.log ||
  fail "list BrandedSigned.exe does not report the signature: $(cat check.log)"
if "$pack" -o Again.exe --launcher Signed.exe payload/readme.txt >again.log 2>&1; then
  fail "a signed launcher that carries a payload was packed again"
fi
grep -q "already carries a payload" again.log || fail "refused otherwise: $(cat again.log)"

echo "Installer.exe $(size "$installer") bytes, signed $(size InstallerSigned.exe)" \
  "(+$(($(size InstallerSigned.exe) - $(size "$installer"))))"
echo "Packed.exe $(size Packed.exe) bytes, signed $(size Signed.exe)" \
  "(+$(($(size Signed.exe) - $(size Packed.exe)))), signed twice $(size Nested.exe)" \
  "(+$(($(size Nested.exe) - $(size Packed.exe))))"
echo "Extended.exe $(size Extended.exe) bytes, Signed.exe with a payload inside its" \
  "certificate table: osslsigncode verify $extended_verdict; stagelift-pack refuses it"
echo "Unaligned.exe $(size Unaligned.exe) bytes, signed $(size UnalignedSigned.exe)" \
  "(+$(($(size UnalignedSigned.exe) - $(size Unaligned.exe))))"
