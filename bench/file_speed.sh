#!/usr/bin/env bash
# Times vorandel -crypt and -decrypt of a large random file against a copy of it made
# durable (cp, then sync of the copy), in interleaved rounds, and prints the medians, the
# ratios to the synced copy and the peak resident memory of each vorandel run.
#
# Usage: bench/file_speed.sh [path to vorandel] [size in MiB] [rounds]
# Defaults: build/vorandel, 1024 MiB, 5 rounds. Needs GNU time (/usr/bin/time) for the
# memory figure; the file is made under $TMPDIR, or /tmp.
set -euo pipefail
program=$(realpath "${1:-build/vorandel}")
size_mib=${2:-1024}
rounds=${3:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c "$((size_mib * 1024 * 1024))" /dev/urandom > plain.bin
cp plain.bin reference.bin
"$program" -crypt plain.bin -init > /dev/null  # a key for the timed runs
rm plain.bin.vorandel
cat plain.bin reference.bin > /dev/null  # into the page cache
sync

# Runs a command after flushing everything that earlier steps left to write, and prints
# its wall-clock seconds and its peak resident memory in KiB.
measure() {
  sync
  local start end rss=0
  start=$(date +%s.%N)
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o rss.txt "$@" > /dev/null
    rss=$(tail -n 1 rss.txt)
  else
    "$@" > /dev/null
  fi
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v r="$rss" 'BEGIN { printf "%.3f %d\n", e - s, r }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One untimed round first, so that every timed round finds the files and the disk alike.
cp plain.bin copy.bin && sync copy.bin
"$program" -crypt plain.bin > /dev/null && "$program" -decrypt plain.bin.vorandel > /dev/null

copy_times=() crypt_times=() decrypt_times=() crypt_rss=0 decrypt_rss=0
for round in $(seq "$rounds"); do
  rm -f copy.bin
  read -r t _ < <(measure sh -c 'cp plain.bin copy.bin && sync copy.bin')
  copy_times+=("$t")

  rm -f plain.bin.vorandel
  read -r t rss < <(measure "$program" -crypt plain.bin)
  crypt_times+=("$t")
  crypt_rss=$((rss > crypt_rss ? rss : crypt_rss))

  rm -f plain.bin
  read -r t rss < <(measure "$program" -decrypt plain.bin.vorandel)
  decrypt_times+=("$t")
  decrypt_rss=$((rss > decrypt_rss ? rss : decrypt_rss))
  cmp plain.bin reference.bin
  echo "round $round: cp+sync ${copy_times[-1]} s, -crypt ${crypt_times[-1]} s," \
       "-decrypt ${decrypt_times[-1]} s" >&2
done

copy=$(median "${copy_times[@]}")
crypt=$(median "${crypt_times[@]}")
decrypt=$(median "${decrypt_times[@]}")
ratio() { awk -v t="$1" -v c="$copy" 'BEGIN { printf "%.2f", t / c }'; }
rate() { awk -v t="$1" -v m="$size_mib" 'BEGIN { printf "%.0f", m * 1.048576 / t }'; }

echo "machine:  $(nproc) hardware threads, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "system:   $(uname -sr), $(df -T . | awk 'NR == 2 { print $2 }') under $(dirname "$work")"
echo "file:     $size_mib MiB of random bytes in the page cache; medians of $rounds rounds"
printf 'cp + sync          %.3f s\n' "$copy"
printf 'vorandel -crypt    %.3f s  %5s MB/s  %s x cp+sync  peak RSS %d KiB\n' \
  "$crypt" "$(rate "$crypt")" "$(ratio "$crypt")" "$crypt_rss"
printf 'vorandel -decrypt  %.3f s  %5s MB/s  %s x cp+sync  peak RSS %d KiB\n' \
  "$decrypt" "$(rate "$decrypt")" "$(ratio "$decrypt")" "$decrypt_rss"
echo "decrypted file equals the original: yes"
