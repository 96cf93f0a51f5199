#!/usr/bin/env bash
# list, verify and extract check a signed launcher's Authenticode digest, with the
# packer given: the Linux stagelift-pack, or stagelift-pack.exe under Wine. On the files
# sign_prepare.sh made, signed by osslsigncode: (a) a good SHA-256 signature, and one
# nested inside it; (b) another payload inside the signed range, the certificate table
# moved to the new end; (c) SHA-1, SHA-384 and SHA-512 signatures; (d) as (b), with the
# digest in the signed content forged to match, which only the signer's signature
# tells. Every digest printed is held against osslsigncode's own.
# Usage: signature_digest_test.sh WORK NATIVE-PACK INSTALLER NAME [WINE-RUN PREFIX EXE]
#   NAME is a folder of its own under WORK; NATIVE-PACK makes the files; the packer under
#   test is NATIVE-PACK, or EXE (stagelift-pack.exe) run by WINE-RUN in PREFIX.
set -euo pipefail
work=$1
native=$2
installer=$3
name=$4
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL ($name): $*" >&2
  exit 1
}
if [ $# -ge 7 ]; then
  wine_run=$5
  prefix=$6
  exe=$7
  pack() { bash "$wine_run" "$prefix" "$exe" "$@"; }
else
  pack() { "$native" "$@"; }
fi
[ -f "$work/Signed.exe" ] || fail "sign_prepare has not made $work/Signed.exe"

rm -rf "${work:?}/$name"
mkdir -p "$work/$name/other"
cd "$work/$name"
cp ../Signed.exe ../Nested.exe ../cert.pem .
for algorithm in sha1 sha384 sha512; do
  osslsigncode sign -certs ../cert.pem -key ../key.pem -n "stagelift test" -h $algorithm \
    -in ../Packed.exe -out "${algorithm^}.exe" >sign.log 2>&1 ||
    fail "osslsigncode sign: $(cat sign.log)"
done
# Another payload of another length, so the table moves.
head -c 123457 /dev/urandom >other/data.bin
cp ../payload/setup.exe other/setup.exe
"$native" -o Other.exe --launcher "$installer" other/data.bin other/setup.exe >pack.log 2>&1 || fail "stagelift-pack: $(cat pack.log)"
read -r signed_digest swapped_digest < <(python3 "$here/swap_payload.py" Swapped.exe Signed.exe Other.exe)
python3 "$here/swap_payload.py" --forge Forged.exe Signed.exe Other.exe >/dev/null

# What osslsigncode says of the first signature: the digest it holds and the file's.
ossl_digests() {  # ossl_digests FILE: "HELD COMPUTED", lowercase
  osslsigncode verify -CAfile cert.pem -in "$1" 2>&1 |
    awk '/^Current message digest/ && !held {held=tolower($5)}
      /^Calculated message digest/ && !c {c=tolower($5)} END {print held, c}'
}
# wine-run.sh gives the program's standard error on its standard output: messages are
# looked for in both, OUT.all.
run() {  # run OUT ARGS...: the packer's standard output and error into OUT.out, OUT.err
  local out=$1
  shift
  set +e
  pack "$@" >"$out.out" 2>"$out.err"
  local status=$?
  set -e
  tr -d '\r' <"$out.out" >"$out.tmp" && mv "$out.tmp" "$out.out"
  tr -d '\r' <"$out.err" >"$out.tmp" && mv "$out.tmp" "$out.err"
  cat "$out.out" "$out.err" >"$out.all"
  return $status
}
json_field() {  # json_field FILE EXPRESSION: EXPRESSION over the document `d`
  python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print($2)" "$1"
}

# (a), (c): a good signature of each algorithm; the nested one is read by its first.
for case in Signed.exe:SHA-256 Nested.exe:SHA-256 Sha1.exe:SHA-1 Sha384.exe:SHA-384 \
  Sha512.exe:SHA-512; do
  file=${case%%:*}
  algorithm=${case#*:}
  read -r held computed < <(ossl_digests "$file")
  [ -n "$held" ] && [ "$held" = "$computed" ] || fail "osslsigncode on $file: $held $computed"
  line="^signed \\(digest matches\\): certificate table of [0-9]+ bytes at offset [0-9]+, $algorithm; the payload lies inside the signed range; the certificate's trust was not checked\$"
  run list list "$file" || fail "list $file: $(cat list.err)"
  grep -E -q "$line" list.out || fail "list $file: $(cat list.out)"
  run verify verify "$file" || fail "verify $file: $(cat verify.err)"
  grep -E -q "$line" verify.out || fail "verify $file: $(cat verify.out)"
  run json list --json "$file" || fail "list --json $file: $(cat json.err)"
  [ "$(json_field json.out 'd["signature"]["state"], d["signature"]["payloadSigned"], d["signature"]["trustChecked"]')" = "signed True False" ] ||
    fail "list --json $file: $(cat json.out)"
  [ "$(json_field json.out 'd["signature"]["digest"]')" = "{'algorithm': '$algorithm', 'signed': '$held', 'file': '$held', 'matches': True}" ] ||
    fail "list --json $file gives another digest than osslsigncode ($held): $(cat json.out)"
  rm -rf "out-$file"
  run extract extract "$file" -C "out-$file" -q || fail "extract $file: $(cat extract.err)"
  cmp -s ../payload/data.bin "out-$file/data.bin" || fail "extract $file gives other bytes"
done

# (b): the swapped payload. osslsigncode finds the same two digests.
[ "$(ossl_digests Swapped.exe)" = "$signed_digest $swapped_digest" ] ||
  fail "osslsigncode on Swapped.exe: $(ossl_digests Swapped.exe), not $signed_digest $swapped_digest"
run list list Swapped.exe || fail "list Swapped.exe: $(cat list.err)"
grep -E -q "^signature does not match the file: its SHA-256 digest is $signed_digest, the file's is $swapped_digest; certificate table of [0-9]+ bytes at offset [0-9]+\$" list.out ||
  fail "list Swapped.exe: $(cat list.out)"
run json list --json Swapped.exe || fail "list --json Swapped.exe: $(cat json.err)"
[ "$(json_field json.out 'd["signature"]["state"], d["signature"]["payloadSigned"], d["signature"]["digest"]["matches"], d["signature"]["digest"]["file"]')" = "mismatch False False $swapped_digest" ] ||
  fail "list --json Swapped.exe: $(cat json.out)"
fault="Swapped.exe: the signature does not match the file: it holds the SHA-256 digest $signed_digest, but the file's is $swapped_digest (the file was changed after it was signed)"
if run verify verify Swapped.exe; then fail "verify accepts Swapped.exe: $(cat verify.out)"; fi
grep -F -x -q "stagelift-pack: error: $fault" verify.all || fail "verify Swapped.exe: $(cat verify.all)"
if run extract extract Swapped.exe -C out-swapped; then fail "extract accepts Swapped.exe"; fi
grep -F -x -q "stagelift-pack: error: $fault; nothing was written (--extract-unsigned-payload takes the files out all the same)" extract.all ||
  fail "extract Swapped.exe: $(cat extract.all)"
[ ! -e out-swapped ] || fail "extract wrote into out-swapped"
run extract extract Swapped.exe -C out-swapped --extract-unsigned-payload ||
  fail "extract --extract-unsigned-payload Swapped.exe: $(cat extract.err)"
grep -F -x -q "stagelift-pack: warning: $fault; extracting all the same (--extract-unsigned-payload)" extract.all ||
  fail "extract --extract-unsigned-payload Swapped.exe warns otherwise: $(cat extract.all)"
cmp -s other/data.bin out-swapped/data.bin || fail "the swapped payload was not extracted"

# (d): the digest forged to match; the signer's signature no longer holds.
if osslsigncode verify -CAfile cert.pem -in Forged.exe >ossl.log 2>&1; then
  fail "osslsigncode accepts Forged.exe"
fi
run list list Forged.exe || fail "list Forged.exe: $(cat list.err)"
grep -E -q "^signature unusable: the signer's signature over the signed content does not hold \\(.*\\); certificate table of [0-9]+ bytes at offset [0-9]+\$" list.out ||
  fail "list Forged.exe: $(cat list.out)"
run json list --json Forged.exe || fail "list --json Forged.exe: $(cat json.err)"
[ "$(json_field json.out 'd["signature"]["state"], d["signature"]["digest"]')" = "unusable None" ] ||
  fail "list --json Forged.exe: $(cat json.out)"
for command in "verify Forged.exe" "extract Forged.exe -C out-forged"; do
  if run check $command; then fail "$command accepts the forged digest"; fi
  grep -q "^stagelift-pack: error: Forged.exe: its signature cannot be checked: the signer's signature over the signed content does not hold" check.all ||
    fail "$command: $(cat check.all)"
done
[ ! -e out-forged ] || fail "extract wrote into out-forged"
echo "PASS ($name): digests as osslsigncode's: SHA-256 $signed_digest, swapped $swapped_digest"
