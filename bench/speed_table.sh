#!/usr/bin/env bash
# Prints, for this machine, how vorandel -crypt and -decrypt of a large random file compare
# with copying it: on a disk file system and on tmpfs, on 1 core, 2 cores and all cores, each
# against its peer in the same rounds (cp then sync of the copy on the disk, cp on tmpfs),
# with the CPU seconds (user + sys) and the peak resident memory beside the wall time. Then
# the CPU yardstick, openssl enc -aes-128-ctr on the same file, and the disk's own pace, dd
# of the file with direct writes in 4 MiB blocks.
#
# Usage: bench/speed_table.sh [path to vorandel] [size in MiB] [rounds]
# The first line names the processor and the kernel the program uses on it (asked of
# bench/vorandel_bench in the program's build folder).
# Defaults: build/vorandel, 1024 MiB, 5 rounds; figures are medians. The disk file system is
# the one under $DISK_DIR (default /tmp), tmpfs the one under $TMPFS_DIR (default /dev/shm);
# either row set is left out when its folder is missing. Needs GNU time (/usr/bin/time) and
# taskset; openssl is optional.
set -euo pipefail
program=$(realpath "${1:-build/vorandel}")
size_mib=${2:-1024}
rounds=${3:-5}
disk_dir=${DISK_DIR:-/tmp}
tmpfs_dir=${TMPFS_DIR:-/dev/shm}
all_cores=$(nproc)
work_dirs=()
trap 'rm -rf "${work_dirs[@]}"' EXIT

# Runs a command after flushing what earlier steps left to write and reading its input file
# (the one it names that exists) into the page cache, as every run here starts from a file
# in the cache; prints its wall seconds, its CPU seconds (user + sys) and its peak resident
# memory in KiB.
measure() {
  local argument
  for argument in "$@"; do
    case $argument in
      plain.bin | plain.bin.vorandel | if=plain.bin) cat "${argument#if=}" > /dev/null ;;
    esac
  done
  sync
  /usr/bin/time -f '%e %U %S %M' -o time.txt "$@" > /dev/null
  awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' time.txt
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Makes a folder on the file system under $1 with the random file, its reference copy and a
# key, all in the page cache; prints the folder.
prepare() {
  local dir
  dir=$(mktemp -d "$1/vorandel-speed-XXXXXX")
  (
    cd "$dir"
    head -c "$((size_mib * 1024 * 1024))" /dev/urandom > plain.bin
    cp plain.bin reference.bin
    "$program" -crypt plain.bin -init > /dev/null
    rm plain.bin.vorandel vorandel.masterkey.~*~ 2> /dev/null || true
    cat plain.bin reference.bin > /dev/null
    sync
  )
  echo "$dir"
}

# One row: `peer` is the command line of the copy, `cores` what taskset gets ("" for all).
row() {
  local name=$1 peer=$2 cores=$3 pin=()
  [ -n "$cores" ] && pin=(taskset -c "$cores")
  local peer_t=() crypt_t=() crypt_c=() decrypt_t=() decrypt_c=() rss=0 t c r
  # One untimed round, so that every timed round finds the files and the disk alike.
  rm -f copy.bin plain.bin.vorandel
  "${pin[@]}" sh -c "$peer" && "${pin[@]}" "$program" -crypt plain.bin > /dev/null
  for _ in $(seq "$rounds"); do
    rm -f copy.bin
    cat plain.bin > /dev/null
    read -r t c r < <(measure "${pin[@]}" sh -c "$peer")
    peer_t+=("$t")
    rm -f plain.bin.vorandel
    read -r t c r < <(measure "${pin[@]}" "$program" -crypt plain.bin)
    crypt_t+=("$t") crypt_c+=("$c") rss=$((r > rss ? r : rss))
    rm -f plain.bin
    read -r t c r < <(measure "${pin[@]}" "$program" -decrypt plain.bin.vorandel)
    decrypt_t+=("$t") decrypt_c+=("$c") rss=$((r > rss ? r : rss))
    cmp -s plain.bin reference.bin || { echo "the decrypted file differs" >&2; exit 1; }
  done
  local p e d
  p=$(median "${peer_t[@]}") e=$(median "${crypt_t[@]}") d=$(median "${decrypt_t[@]}")
  printf '| %s | %.2f s | %.2f s (%s) | %.2f s (%s) | %.2f s / %.2f s | %d MiB |\n' \
    "$name" "$p" "$e" "$(ratio "$e" "$p")" "$d" "$(ratio "$d" "$p")" \
    "$(median "${crypt_c[@]}")" "$(median "${decrypt_c[@]}")" "$((rss / 1024))"
  last_crypt_cpu=$(median "${crypt_c[@]}") last_crypt_wall=$e last_decrypt_wall=$d
}

# The rows of one file system on 1 core, 2 cores and all cores.
rows() {
  row "$1, 1 core, peer $2" "$3" 0
  row "$1, 2 cores, peer $2" "$3" 0,1
  row "$1, all $all_cores cores, peer $2" "$3" ""
}

# The CPU seconds of openssl enc -aes-128-ctr over plain.bin, median of the rounds.
openssl_cpu() {
  local cpu=() t c r
  for _ in $(seq "$rounds"); do
    rm -f openssl.bin
    cat plain.bin > /dev/null
    read -r t c r < <(measure openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f \
      -iv 0f0e0d0c0b0a09080706050403020100 -in plain.bin -out openssl.bin)
    cpu+=("$c")
  done
  rm -f openssl.bin
  median "${cpu[@]}"
}

# The kernel the program uses here, as the benchmark program of the same build names it.
kernel_bench=$(dirname "$program")/bench/vorandel_bench
kernel=$("$kernel_bench" --print-kernel 2> /dev/null || echo "unknown (no $kernel_bench)")
cpu_family=$(awk -F': ' '/^cpu family/ { f = $2 } /^model\t/ { m = $2 } END { print f "/" m }' \
  /proc/cpuinfo)
echo "machine: $all_cores hardware threads, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 |
  sed 's/^ *//') (family/model $cpu_family), kernel $kernel; $(uname -sr); $size_mib MiB of" \
  "random bytes in the page cache, medians of $rounds rounds; (ratio) is to the peer in the" \
  "same rounds"
echo
echo '| run | peer | -crypt | -decrypt | CPU -crypt / -decrypt | peak RSS |'
echo '|---|---|---|---|---|---|'

notes=()
if [ -d "$disk_dir" ]; then
  dir=$(prepare "$disk_dir") && work_dirs+=("$dir") && cd "$dir"
  fs=$(df -T . | awk 'NR == 2 { print $2 }')
  rows "$fs" 'cp + sync' 'cp plain.bin copy.bin && sync copy.bin'
  disk_cpu=$last_crypt_cpu disk_wall=$last_crypt_wall disk_decrypt_wall=$last_decrypt_wall
  dd_t=()
  for _ in $(seq "$rounds"); do
    rm -f dd.bin
    read -r t c r < <(measure dd if=plain.bin of=dd.bin bs=4M oflag=direct status=none)
    dd_t+=("$t")
  done
  rm -f dd.bin copy.bin
  dd_wall=$(median "${dd_t[@]}")
  notes+=("$fs: dd bs=4M oflag=direct $dd_wall s; all-core -crypt $(ratio "$disk_wall" "$dd_wall") x, -decrypt $(ratio "$disk_decrypt_wall" "$dd_wall") x that")
  if command -v openssl > /dev/null; then
    ossl=$(openssl_cpu)
    notes+=("$fs: openssl enc -aes-128-ctr CPU $ossl s; all-core -crypt CPU $disk_cpu s, $(ratio "$disk_cpu" "$ossl") x that")
  fi
  cd /
fi
if [ -d "$tmpfs_dir" ]; then
  dir=$(prepare "$tmpfs_dir") && work_dirs+=("$dir") && cd "$dir"
  rows tmpfs cp 'cp plain.bin copy.bin'
  if command -v openssl > /dev/null; then
    ossl=$(openssl_cpu)
    notes+=("tmpfs: openssl enc -aes-128-ctr CPU $ossl s; all-core -crypt CPU $last_crypt_cpu s, $(ratio "$last_crypt_cpu" "$ossl") x that")
  fi
  rm -f copy.bin
  cd /
fi
echo
printf -- '- %s\n' "${notes[@]}"
