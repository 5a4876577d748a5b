#!/usr/bin/env bash
# vorandel.exe -init where no hard link can be made (FAT through FUSE, as on a USB stick or a
# share) keeps the old key as a copy: whole when each write moves half (the preloaded library
# that the C++ tests use), and not at all when a read of the key fails partway or the disk
# fills partway through the copy (strace makes the calls that wine makes fail). A copy that
# stops is no backup: -init ends with the key-create message, the key as it was, and no backup
# or temporary file left, instead of a short backup and a new key over the old one.
#
# The key here carries 200 KB after its digits, which the reader leaves alone, so that the
# copy takes several reads and a read can fail after some of the key is copied.
#
# Usage: tests/scripts/windows_backup_copy_test.sh vorandel.exe libvorandel_short_writes.so. Needs wine,
# with WINEPREFIX set up (see .ci/run), and root, fusefat, mkfs.vfat and strace; skipped without
# them, saying why.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/support/fat_mount.sh"
windows=$(realpath "$1")
short_writes_library=$(realpath "$2")
if ! can_mount_fat || ! command -v strace > /dev/null; then
  echo "skipped: the copied backup needs root, fusefat, mkfs.vfat and strace"
  exit 0
fi
work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/vorandel-windows-backup-copy-XXXXXX")")
trap 'cd /; unmount_fat; rm -rf "$work"' EXIT
failed=0
fail() { echo "$1"; failed=1; }
mount_fat "$work/fat" || { echo "FAT could not be mounted"; exit 1; }
cd "$work/fat"
key="$work/fat/vorandel.masterkey"

# The server runs first, outside strace and without the library: only the program's own calls
# are changed.
wineserver -p 2> /dev/null || true

fresh_folder() {
  rm -f ./*
  {
    printf -- '-------BEGIN VORANDEL KEY-------\r\n%s\r\n--------END VORANDEL KEY--------\r\n' \
      8d116ece1738f7d93d9c172411e20b8f
    head -c 200000 /dev/zero | tr '\0' '#'
  } > "$key"
  cp "$key" "$work/key.before"
  printf 'Sastanak u petak u 10 sati.\n' > notes.txt
}

# $1 says what failed; the rest is the run. It must end as a key that was not made.
expect_no_new_key() {
  local what=$1 status=0
  shift
  "$@" < /dev/null > "$work/output.txt" 2> /dev/null || status=$?
  [ "$status" = 1 ] || fail "$what: -init ended with $status"
  [ "$(tr -d '\r' < "$work/output.txt")" = 'Nemoguce stvoriti datoteku "vorandel.maskerkey" !!!' ] ||
    fail "$what: -init said: $(cat "$work/output.txt")"
  cmp -s "$key" "$work/key.before" || fail "$what: the key was replaced"
  [ "$(ls)" = "$(printf '%s\n' notes.txt vorandel.masterkey)" ] ||
    fail "$what: left $(find . -mindepth 1 -maxdepth 1 -printf '%P ')"
}

fresh_folder
LD_PRELOAD=$short_writes_library wine "$windows" -crypt notes.txt -init < /dev/null > /dev/null 2>&1 ||
  fail "-init through short writes failed"
cmp -s vorandel.masterkey.~1~ "$work/key.before" || fail "the copy through short writes is not whole"

fresh_folder
expect_no_new_key "a read of the key that fails after the first" \
  strace -f -qq -o /dev/null -e trace=read -e inject=read:error=EIO:when=2+ -P "$key" \
  wine "$windows" -crypt notes.txt -init

# Each write moves half of what it is given until the disk is full.
fresh_folder
expect_no_new_key "a disk that fills during the copy" \
  env LD_PRELOAD="$short_writes_library" \
  strace -f -qq -o /dev/null -e trace=write,pwrite64 -e inject=write,pwrite64:error=ENOSPC:when=2+ \
  -P "$key.~1~" wine "$windows" -crypt notes.txt -init

[ "$failed" = 0 ] && echo "a key copied as its backup is copied whole, or -init stops with the key as it was"
exit "$failed"
