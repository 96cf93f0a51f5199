# A signing tool that signs the file it is given in place, as some do.
# Usage: sign_in_place.sh CERT KEY FILE
set -eu
osslsigncode sign -certs "$1" -key "$2" -h sha256 -in "$3" -out "$3.new" >/dev/null
mv "$3.new" "$3"
