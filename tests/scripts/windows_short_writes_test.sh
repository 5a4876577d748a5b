#!/usr/bin/env bash
# vorandel.exe goes on from where each short write and each short read stopped, as the Linux
# build does: under wine, the preloaded library that the C++ tests use halves every write to a
# regular file on the Unix side, and another halves every read of a file in the test's folder,
# and wine hands the short count back to WriteFile, and to a ReadFile at an offset (the
# workers' chunks), as a success. The outputs of the workers' positional writes and reads and
# of the single pass, and a new key, must be whole; the Linux build of the same source is the
# reference.
#
# Usage: tests/scripts/windows_short_writes_test.sh vorandel.exe vorandel libvorandel_short_writes.so
# [libvorandel_short_reads.so, by default beside the other]. Needs wine, with WINEPREFIX set up
# (see .ci/run).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/support/test_key.sh"
windows=$(realpath "$1")
linux=$(realpath "$2")
short_writes_library=$(realpath "$3")
short_reads_library=$(realpath "${4:-$(dirname "$3")/libvorandel_short_reads.so}")
work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/vorandel-windows-short-writes-XXXXXX")")
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0
fail() { echo "$1"; failed=1; }

# The server runs first, without the libraries (it may be running already): only the
# program's own writes and reads are short.
wineserver -p 2> /dev/null || true
short_writes() { LD_PRELOAD=$short_writes_library wine "$windows" "$@" < /dev/null > output.txt 2>&1; }
short_reads() {
  VORANDEL_SHORT_READS_UNDER=$work LD_PRELOAD=$short_reads_library wine "$windows" "$@" \
    < /dev/null > output.txt 2>&1
}

write_test_key
head -c $((9 * 1024 * 1024 + 7)) /dev/urandom > large.bin
head -c $((100 * 1024 + 3)) /dev/urandom > small.bin
for short in short_writes short_reads; do
  for name in large small; do
    "$linux" -crypt $name.bin
    mv $name.bin.vorandel $name.reference
    cp $name.reference $name.x.vorandel
    $short -crypt $name.bin || fail "$short: -crypt $name.bin failed: $(cat output.txt)"
    cmp -s $name.bin.vorandel $name.reference || fail "$short: -crypt $name.bin wrote another file"
    $short -decrypt $name.x.vorandel ||
      fail "$short: -decrypt $name.x.vorandel failed: $(cat output.txt)"
    cmp -s $name.x $name.bin || fail "$short: -decrypt $name.x.vorandel wrote another file"
    rm $name.bin.vorandel $name.x
  done
done

# A new key: whole, and the key that the file beside it was encrypted under.
short_writes -crypt small.bin -init || fail "-crypt small.bin -init failed: $(cat output.txt)"
[ "$(stat -c %s vorandel.masterkey)" -eq 102 ] || fail "the new key is not whole"
mv small.bin small.original
"$linux" -decrypt small.bin.vorandel > /dev/null || fail "the new key does not read"
cmp -s small.bin small.original || fail "the file was not encrypted under the new key"

[ "$failed" -eq 0 ] || exit 1
echo "vorandel.exe wrote every output whole through writes and reads that each moved half"
