#!/usr/bin/env bash
# vorandel.exe, under wine, puts each output in place as the Linux build does: the output, the
# new key and a copied backup are written whole and flushed (FlushFileBuffers) before they are
# closed, and only then renamed over their targets, each rename written through to the disk
# (MOVEFILE_WRITE_THROUGH); a key's backup gets its name, and a linked one its owner-only
# access list, and the folder, opened as a folder to add files to, is flushed so that the backup's
# name is on the disk, before the new key takes the key file's. Wine's relay trace, narrowed to
# the file calls, shows the order. (Wine has no POSIX rename, so the move is MoveFileExW; it keeps
# no access lists, so the list is seen being set, not read back.)
#
# Usage: tests/scripts/windows_durability_test.sh [path to vorandel.exe]. Needs wine with WINEPREFIX
# set up (see .ci/run); the failed flush needs strace, and the copied backup's case needs root,
# to mount FAT through FUSE where no hard link can be made (fusefat, dosfstools); each is
# skipped without them, saying why.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/support/test_key.sh"
source "$(dirname "${BASH_SOURCE[0]}")/support/fat_mount.sh"
program=$(realpath "${1:-build-windows/vorandel.exe}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-windows-durability-XXXXXX")
# shellcheck disable=SC2317 # run by the EXIT trap, which shellcheck loses past the final exit
cleanup() {
  wine reg delete 'HKCU\Software\Wine\Debug' /v RelayInclude /f > /dev/null 2>&1 || true
  unmount_fat
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "$1"; failed=1; }

calls='kernel32.CreateFileW;kernel32.WriteFile;kernel32.FlushFileBuffers;kernel32.CloseHandle'
calls+=';kernel32.MoveFileExW;kernel32.CreateHardLinkW;kernel32.SetFileInformationByHandle'
calls+=';advapi32.SetNamedSecurityInfoW'
wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d "$calls" /f > /dev/null 2>&1

# The steps of one run in the folder $1, one a line: what each file call did to a temporary
# file, a backup or a name, the handles followed from the CreateFileW that returned them.
steps_of() {
  local folder=$1
  shift
  (cd "$folder" && WINEDEBUG=+relay wine "$program" "$@" < /dev/null > /dev/null 2> trace.txt) ||
    fail "vorandel.exe $* failed"
  awk '
    function base(path) { sub(/.*\\/, "", path); return path }
    function quoted(text, n,   i, rest) {
      rest = text
      for (i = 1; i <= n; i++) {
        if (!match(rest, /L"[^"]*"/)) return ""
        found = substr(rest, RSTART + 2, RLENGTH - 3)
        rest = substr(rest, RSTART + RLENGTH)
      }
      return found
    }
    function step(text) { if (text != last || text !~ /^write /) print text; last = text }
    {
      thread = $1; sub(/:.*/, "", thread)
      if ($0 ~ /Call KERNEL32\.CreateFileW\(/) {
        name[thread] = base(quoted($0, 1))
        # The relay prints whole registers: the disposition is in the low 32 bits.
        split($0, fields, ","); creating[thread] = fields[5] ~ /00000001$/
        # A folder (FILE_FLAG_BACKUP_SEMANTICS) opened to add files to it (FILE_ADD_FILE).
        folder[thread] = fields[2] ~ /00000002$/ && fields[6] ~ /02000000$/
      } else if ($0 ~ /Ret  KERNEL32\.CreateFileW\(\)/) {
        handle = $0; sub(/.*retval=/, "", handle); sub(/ .*/, "", handle)
        role = ""
        if (name[thread] ~ /^vorandel-[0-9a-f]+\.tmp$/ && creating[thread]) role = "temporary"
        else if (name[thread] ~ /\.~[0-9]+~$/ && creating[thread]) role = "backup"
        if (role != "" && handle !~ /^f+$/) { roles[handle] = role; step("create " role) }
        if (folder[thread] && handle !~ /^f+$/) roles[handle] = "folder"
      } else if (match($0, /Call KERNEL32\.(WriteFile|FlushFileBuffers|CloseHandle)\([0-9a-f]+/)) {
        call = substr($0, RSTART + 14, RLENGTH - 14)
        split(call, parts, "("); handle = parts[2]
        if (handle in roles) {
          if (parts[1] == "WriteFile") step("write " roles[handle])
          if (parts[1] == "FlushFileBuffers") step("flush " roles[handle])
          if (parts[1] == "CloseHandle") {
            if (roles[handle] != "folder") step("close " roles[handle])
            delete roles[handle]
          }
        }
      } else if ($0 ~ /Call KERNEL32\.MoveFileExW\(/) {
        from = base(quoted($0, 1)); to = base(quoted($0, 2))
        # The flags follow the second name; MOVEFILE_WRITE_THROUGH is 8.
        flags = $0; sub(/.*",/, "", flags); sub(/\).*/, "", flags)
        durable = substr(flags, length(flags)) ~ /[89a-f]/ ? ", written through" : ""
        step((from ~ /^vorandel-[0-9a-f]+\.tmp$/ ? "rename temporary" : "rename " from) " to " to durable)
      } else if ($0 ~ /Call advapi32\.SetNamedSecurityInfoW\(/ && $0 ~ /,80000004,/) {
        protecting[thread] = "make " base(quoted($0, 1)) " owner-only"
      } else if ($0 ~ /Ret  advapi32\.SetNamedSecurityInfoW\(\) retval=0+ /) {
        step(protecting[thread])
      } else if ($0 ~ /Call KERNEL32\.CreateHardLinkW\(/) {
        linking[thread] = "link " base(quoted($0, 2)) " as " base(quoted($0, 1))
      } else if ($0 ~ /Ret  KERNEL32\.CreateHardLinkW\(\) retval=0*[1-9a-f]/) {
        step(linking[thread])
      }
    }' "$folder/trace.txt"
}

expect_steps() {
  local what=$1 expected=$2 actual=$3
  [ "$actual" = "$expected" ] ||
    fail "$what: the steps were"$'\n'"$actual"$'\n'"instead of"$'\n'"$expected"
}

data_steps() {
  printf '%s\n' "create temporary" "write temporary" "flush temporary" "close temporary" \
    "rename temporary to $1, written through"
}
new_key=$(printf '%s\n' "create temporary" "write temporary" "flush temporary" "close temporary")

mkdir "$work/plain"
cd "$work/plain"
write_test_key
printf 'Sastanak u petak u 10 sati.\n' > notes.txt
expect_steps "encryption" "$(data_steps notes.txt.vorandel)" "$(steps_of . -crypt notes.txt)"
expect_steps "decryption" "$(data_steps notes.txt)" "$(steps_of . -decrypt notes.txt.vorandel)"
head -c $((9 * 1024 * 1024 + 5)) /dev/urandom > large.bin
expect_steps "encryption on the workers" "$(data_steps large.bin.vorandel)" \
  "$(steps_of . -crypt large.bin)"
expect_steps "a new key" \
  "$new_key"$'\n'"link vorandel.masterkey as vorandel.masterkey.~1~"$'\n'"make vorandel.masterkey.~1~ owner-only"$'\n'"flush folder"$'\n'"rename temporary to vorandel.masterkey, written through"$'\n'"$(data_steps notes.txt.vorandel)" \
  "$(steps_of . -crypt notes.txt -init)"

# A flush of the folder that the disk fails (strace makes the fsync that wine makes of it fail
# with EIO) stops -init before the key is replaced: the key as it was, and no backup left.
if command -v strace > /dev/null; then
  mkdir "$work/lost"
  cd "$work/lost"
  write_test_key
  cp vorandel.masterkey "$work/key.before"
  printf 'Sastanak u petak u 10 sati.\n' > notes.txt
  status=0
  strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO -P "$work/lost" \
    wine "$program" -crypt notes.txt -init < /dev/null > output.txt 2> /dev/null || status=$?
  [ "$status" = 1 ] || fail "-init through a failed flush of the folder ended with $status"
  [ "$(tr -d '\r' < output.txt)" = 'Nemoguce stvoriti datoteku "vorandel.maskerkey" !!!' ] ||
    fail "-init through a failed flush of the folder said: $(cat output.txt)"
  cmp -s vorandel.masterkey "$work/key.before" || fail "a failed flush of the folder lost the key"
  [ "$(ls)" = "$(printf '%s\n' notes.txt output.txt vorandel.masterkey)" ] ||
    fail "a failed flush of the folder left: $(find . -mindepth 1 -maxdepth 1 -printf '%P ')"
  cd "$work"
else
  echo "skipped the failed flush of the folder: it needs strace"
fi

# FAT has no hard links: the old key is copied, and the copy flushed, before the rename.
if can_mount_fat; then
  mount_fat "$work/fat" || fail "FAT could not be mounted"
  cd "$work/fat"
  write_test_key 2> /dev/null || true
  printf 'Sastanak u petak u 10 sati.\n' > notes.txt
  expect_steps "a new key, the old one copied" \
    "$new_key"$'\n'"create backup"$'\n'"write backup"$'\n'"flush backup"$'\n'"close backup"$'\n'"flush folder"$'\n'"rename temporary to vorandel.masterkey, written through"$'\n'"$(data_steps notes.txt.vorandel)" \
    "$(steps_of . -crypt notes.txt -init)"
  cd "$work"
else
  echo "skipped the copied backup: it needs root, fusefat and mkfs.vfat"
fi

[ "$failed" = 0 ] && echo "vorandel.exe flushes every output before it takes the target's name"
exit "$failed"
