#!/usr/bin/env bash
# vorandel.exe runs that make new keys in one folder, reached through two spellings at once
# (its path on drive Z: and another drive letter that a dosdevices link gives it, as subst
# does), take turns all the same: every key that encrypted something is kept. The keys are then
# tried with the Linux build.
#
# Usage: tests/scripts/windows_spellings_test.sh [vorandel.exe] [Linux vorandel]. Needs wine, with
# WINEPREFIX set up (see .ci/run).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/support/test_key.sh"
windows=$(realpath "${1:-build-windows/vorandel.exe}")
linux=$(realpath "${2:-build/vorandel}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-spellings-XXXXXX")
drive=
# shellcheck disable=SC2317 # run by the EXIT trap, which shellcheck loses past the final exit
cleanup() {
  [ -n "$drive" ] && rm -f "$WINEPREFIX/dosdevices/$drive"
  rm -rf "$work"
}
trap cleanup EXIT
for letter in q r s t u v w x y; do
  if [ ! -e "$WINEPREFIX/dosdevices/$letter:" ]; then
    drive=$letter:
    break
  fi
done
[ -n "$drive" ] || { echo "no free drive letter in $WINEPREFIX/dosdevices"; exit 1; }
ln -s "$work" "$WINEPREFIX/dosdevices/$drive"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

runs=24
failed=0
for round in 1 2; do
  folder="$work/p4"
  rm -rf "$folder"
  mkdir "$folder"
  cd "$folder"
  write_test_key
  for i in $(seq "$runs"); do printf 'the contents of file %s\n' "$i" > "f$i"; done
  pids=()
  for i in $(seq "$runs"); do
    if [ $((i % 2)) = 0 ]; then
      wine "$windows" -crypt "f$i" -init < /dev/null > "out$i.txt" 2>&1 &
    else
      wine cmd /c "cd /d ${drive}\\p4 && $(windows_path "$windows") -crypt f$i -init" \
        < /dev/null > "out$i.txt" 2>&1 &
    fi
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || { echo "round $round: a run failed"; failed=1; }; done
  keys=(vorandel.masterkey*)
  [ "${#keys[@]}" = $((runs + 1)) ] ||
    { echo "round $round: ${#keys[@]} keys kept of $((runs + 1))"; failed=1; }
  # Each ciphertext decrypts under one of the keys that were kept.
  trial=$(mktemp -d "$work/trial-XXXXXX")
  for i in $(seq "$runs"); do
    [ -f "f$i.vorandel" ] || { echo "round $round: f$i was not encrypted"; failed=1; continue; }
    found=0
    for key in "${keys[@]}"; do
      cp "$key" "$trial/vorandel.masterkey"
      cp "f$i.vorandel" "$trial/f$i.vorandel"
      if (cd "$trial" && "$linux" -decrypt "f$i.vorandel" > /dev/null 2>&1) &&
        cmp -s "$trial/f$i" "f$i"; then
        found=1
        break
      fi
    done
    [ "$found" = 1 ] || { echo "round $round: f$i is under a key that was lost"; failed=1; }
  done
  cd "$work"
done
[ "$failed" = 0 ] && echo "new keys made through two spellings of one folder were all kept"
exit "$failed"
