#!/usr/bin/env bash
# Encrypts and decrypts a file just over 4 GiB and checks the round trip by hash: sizes,
# offsets and block counts past 32 bits, with two whole 2 MiB chunks after 2^32 for the
# workers and a tail for the single pass. About 9 GiB of disk and a minute; the suite's
# LargeOffsets tests cover the same ground in CI with sparse inputs. Run it by hand after
# changing how files are read, cut up or written.
#
# Usage: tests/scripts/large_file_test.sh [path to vorandel] [folder for the files]
set -euo pipefail
program=$(realpath "${1:-build/vorandel}")
work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/vorandel-large-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

size=$((4 * 1024 * 1024 * 1024 + 4 * 1024 * 1024 + 17))
# Sparse, with random bytes at the start, around 2 GiB, on each side of 4 GiB, across the
# last chunk boundary and at the very end, so that a block in the wrong place shows.
truncate -s "$size" big.bin
gib=$((1024 * 1024 * 1024))
for offset in 0 $((2 * gib - 4096)) $((4 * gib - 65536)) $((4 * gib)) \
  $((4 * gib + 2 * 1024 * 1024 - 32768)); do
  head -c 65536 /dev/urandom | dd of=big.bin bs=4096 seek=$((offset / 4096)) conv=notrunc status=none
done
head -c 17 /dev/urandom | dd of=big.bin bs=1 seek=$((size - 17)) conv=notrunc status=none
[ "$(stat -c %s big.bin)" -eq "$size" ]
original=$(sha256sum < big.bin)

"$program" -crypt big.bin -init
[ "$(stat -c %s big.bin.vorandel)" -eq $(((size / 16 + 1) * 16)) ]
mv big.bin original.bin
"$program" -decrypt big.bin.vorandel
[ "$(stat -c %s big.bin)" -eq "$size" ]
[ "$(sha256sum < big.bin)" = "$original" ]
echo "a $size-byte file went through -crypt and -decrypt unchanged"
