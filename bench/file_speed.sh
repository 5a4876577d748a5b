#!/usr/bin/env bash
# Times encryption and decryption of a random file against a plain copy of it.
# Usage: bench/file_speed.sh [path to vorandel] [size in MiB]
set -euo pipefail
program=$(realpath "${1:-build/vorandel}")
size_mib=${2:-64}
work=$(mktemp -d /tmp/vorandel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c "$((size_mib * 1024 * 1024))" /dev/urandom > data.bin
cat data.bin > /dev/null  # into the page cache
"$program" -crypt data.bin -init > /dev/null || true  # a key for the timed runs

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

copy=$(seconds sh -c 'cp data.bin copy.bin && sync copy.bin')
encrypt=$(seconds "$program" -crypt data.bin)
mv data.bin original.bin
decrypt=$(seconds "$program" -decrypt data.bin.vorandel)
cmp data.bin original.bin

printf 'file            %d MiB\n' "$size_mib"
printf 'cp + sync       %.3f s\n' "$copy"
rate() { awk -v mib="$size_mib" -v t="$1" 'BEGIN { printf "%.1f", mib * 1.048576 / t }'; }
printf 'vorandel -crypt   %.3f s  (%s MB/s)\n' "$encrypt" "$(rate "$encrypt")"
printf 'vorandel -decrypt %.3f s  (%s MB/s)\n' "$decrypt" "$(rate "$decrypt")"
