#!/usr/bin/env bash
# vorandel.exe interrupted by Ctrl+C while it writes a large output removes its temporary
# file, as the Linux build does on SIGINT: under wine, SIGINT to the process arrives as
# CTRL_C_EVENT on the console handler's thread while the main thread still writes the file.
#
# Usage: tests/scripts/windows_interrupt_test.sh [vorandel.exe]. Needs wine, with WINEPREFIX set up
# (see .ci/run); the input is a sparse 12 GiB file, of which a few GiB are written.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/support/test_key.sh"
windows=$(realpath "${1:-build-windows/vorandel.exe}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-interrupt-XXXXXX")
trap 'kill -KILL "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

write_test_key
truncate -s 12G big.bin
printf 'the older file' > big.bin.vorandel
wine "$windows" -crypt big.bin < /dev/null > /dev/null 2>&1 &
pid=$!

# Until the temporary file is there and growing, then Ctrl+C to the program itself.
for _ in $(seq 400); do
  if compgen -G 'vorandel-*.tmp' > /dev/null && [ "$(stat -c %s vorandel-*.tmp)" -gt 0 ]; then
    break
  fi
  sleep 0.05
done
compgen -G 'vorandel-*.tmp' > /dev/null || { echo "no temporary file appeared"; exit 1; }
# The wine launcher becomes the Windows process itself, under the same process number.
kill -INT "$pid"
wait "$pid" || true

if compgen -G 'vorandel-*.tmp' > /dev/null; then
  echo "Ctrl+C left the temporary file: $(ls vorandel-*.tmp)"
  exit 1
fi
[ "$(cat big.bin.vorandel)" = "the older file" ] || { echo "the older output changed"; exit 1; }
echo "Ctrl+C during a run of vorandel.exe removed its temporary file and kept the older output"
