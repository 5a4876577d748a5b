#!/usr/bin/env bash
# This machine's build and another one (vorandel.exe under wine, or a build for another
# processor under qemu-user) agree: the same input and key file give byte-identical
# ciphertext, a key file made by the other build is the 102-byte format exactly, and each
# build decrypts what the other encrypted.
#
# Usage: tests/scripts/cross_platform_test.sh [this machine's vorandel] [the other build] [its runner]
# The runner defaults to wine (with WINEPREFIX set up, see .ci/run); for another processor
# give its qemu-user command, such as qemu-s390x.
set -euo pipefail
linux=$(realpath "${1:-build/vorandel}")
windows=$(realpath "${2:-build-windows/vorandel.exe}")
runner=${3:-wine}
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-cross-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
exe() { "$runner" "$windows" "$@" < /dev/null; }

# Sizes around a block, a piece and the size from which the work is shared out.
sizes="0 1 15 16 17 131072 131089 $((9 * 1024 * 1024 + 5))"
: > seed.txt
"$linux" -crypt seed.txt -init  # a key from this machine's build
rm seed.txt seed.txt.vorandel
for size in $sizes; do
  head -c "$size" /dev/urandom > "data.bin"
  "$linux" -crypt data.bin
  mv data.bin.vorandel linux.vorandel
  exe -crypt data.bin
  cmp data.bin.vorandel linux.vorandel
  mv data.bin original.bin
  exe -decrypt linux.vorandel 2> /dev/null || true  # the suffix comes off: linux
  cmp linux original.bin
  rm linux data.bin.vorandel linux.vorandel original.bin
done
echo "same ciphertext from both builds for sizes $sizes"

# A key made by the other build: three CR LF lines, 32 lower-case digits between the armour.
printf 'Zdravo\n' > note.txt
exe -crypt note.txt -init
[ "$(stat -c %s vorandel.masterkey)" -eq 102 ]
head -c 34 vorandel.masterkey | cmp - <(printf -- '-------BEGIN VORANDEL KEY-------\r\n')
tail -c 36 vorandel.masterkey | cmp - <(printf -- '\r\n--------END VORANDEL KEY--------\r\n')
head -c 66 vorandel.masterkey | tail -c 32 | grep -qx '[0-9a-f]\{32\}'
mv note.txt note.original
"$linux" -decrypt note.txt.vorandel
cmp note.txt note.original
echo "a key file made by $(basename "$windows") under $runner is the 102-byte format, and this machine's build decrypts under it"
