#!/usr/bin/env bash
# vorandel.exe under wine, in a folder where someone has put Unix symbolic links under the
# names that the program deletes: the lock file's and a stale temporary file's. Wine shows
# such a link to the program as the plain file it leads to; that file, elsewhere, must stay
# as it was. A new key is then not made (the lock cannot be had), and a plain run goes on. A
# link to a device as the input is refused as a device.
#
# Usage: tests/scripts/windows_planted_links_test.sh [vorandel.exe]. Needs wine, with WINEPREFIX set
# up (see .ci/run).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/support/test_key.sh"
windows=$(realpath "${1:-build-windows/vorandel.exe}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-planted-links-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/shared" "$work/elsewhere"
cd "$work/shared"
failed=0
fail() { echo "$1"; failed=1; }

write_test_key
cp vorandel.masterkey "$work/key.before"
printf 'the contents of notes.txt\n' > notes.txt
victim="$work/elsewhere/thesis.txt"

for planted in vorandel.masterkey.lock vorandel-0123456789abcdef.tmp; do
  # Old enough for a stale temporary file.
  printf 'years of work\n' > "$victim"
  touch -d '1 hour ago' "$victim"
  ln -s "$victim" "$planted"
  if [ "$planted" != vorandel.masterkey.lock ]; then
    # The file's change time, which touch has just set, old enough too: only then does the
    # link itself, and not the file's age, keep the sweep from deleting it.
    sleep 11
  fi
  if [ "$planted" = vorandel.masterkey.lock ]; then
    status=0
    wine "$windows" -crypt notes.txt -init < /dev/null > output.txt 2>&1 || status=$?
    [ "$status" = 1 ] || fail "$planted: -init ended with $status, not 1: $(cat output.txt)"
    cmp -s vorandel.masterkey "$work/key.before" || fail "$planted: the key was replaced"
  else
    wine "$windows" -crypt notes.txt < /dev/null > output.txt 2>&1 ||
      fail "$planted: -crypt failed: $(cat output.txt)"
  fi
  [ "$(cat "$victim" 2> /dev/null)" = 'years of work' ] ||
    fail "$planted: the file the link leads to was deleted or changed"
  [ -L "$planted" ] || fail "$planted: the link is gone"
  rm -f "$planted" notes.txt.vorandel
done

# A link to a device, which wine opens as the device: the input is refused as one at once, and
# nothing is written (read, /dev/zero would never end).
ln -s /dev/zero endless.bin
status=0
timeout 10 wine "$windows" -crypt endless.bin < /dev/null > output.txt 2> errors.txt || status=$?
[ "$status" = 1 ] || fail "a link to /dev/zero: -crypt ended with $status, not 1"
grep -q 'endless.bin: a device, not a file on a disk' errors.txt ||
  fail "a link to /dev/zero: not refused as a device: $(cat errors.txt)"
[ ! -e endless.bin.vorandel ] || fail "a link to /dev/zero: an output was written"
rm -f endless.bin output.txt errors.txt

[ "$failed" = 0 ] && echo "links planted under the lock's and a temporary file's names left their files alone, and a link to a device is no input"
exit "$failed"
