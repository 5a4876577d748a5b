#!/usr/bin/env bash
# Times the README's recipes for encrypting and decrypting a whole tree, many files at once
# (find -print0 | xargs -0 -P "$(nproc)" -n 1), against a serial loop of vorandel over the
# same files, ccrypt -r, and openssl enc followed by sync of each output file, one file at a
# time and through the same xargs; and, with vorandel's own promise, openssl enc into a
# temporary file, synced, renamed over the output and its folder synced, through xargs. Two
# trees: many small files, and a few hundred larger ones. Every method runs in every round, in
# an order that turns from round to round; each round starts from the plaintext tree alone,
# with everything written before on the disk and every input in the page cache, and each
# decryption is checked against the tree's sums.
# Prints, for each method and step, the median wall time, the range over the rounds, and the
# median of the ratios to the parallel recipe in the same round.
#
# Usage: bench/tree_speed.sh [path to vorandel] [rounds]
# Defaults: build/vorandel, 5 rounds. The trees are made under $TREE_DIR (default $TMPDIR,
# or /tmp); $SMALL_FILES (default 3000) files of 64 bytes to 64 KiB and $LARGE_FILES
# (default 300) of 1 to 8 MiB. $METHODS chooses among parallel (the README's recipes),
# serial, ccrypt, openssl_serial, openssl_parallel and openssl_replace_parallel (default all;
# parallel always runs, as the others are measured against it); ccrypt (Debian: ccrypt) and
# openssl are left out when they are missing. Run it under taskset to choose the
# processors: nproc, and with it the recipes' -P, follows the affinity.
set -euo pipefail
program=$(realpath "${1:-build/vorandel}")
rounds=${2:-5}
tree_dir=${TREE_DIR:-${TMPDIR:-/tmp}}
small_files=${SMALL_FILES:-3000}
large_files=${LARGE_FILES:-300}
work=$(mktemp -d "$tree_dir/vorandel-trees-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The recipes call vorandel by name, as a user who installed it does.
mkdir "$work/bin"
ln -s "$program" "$work/bin/vorandel"
export PATH="$work/bin:$PATH"

# The key folder, apart from the trees, as the README keeps it; every recipe runs there.
mkdir -m 700 "$work/key"
(cd "$work/key" && : > seed && vorandel -crypt seed -init > /dev/null && rm seed seed.vorandel)
printf 'a passphrase for the bench only\n' > "$work/ccrypt.key"
openssl_key=000102030405060708090a0b0c0d0e0f
openssl_iv=f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff

# A tree of $2 files under $1 in 30 folders, with sizes drawn the same way in every run:
# small files from 64 bytes to 64 KiB, spread evenly over the powers of two, or large ones
# from 1 to 8 MiB.
make_tree() {
  local root=$1 count=$2 kind=$3 i size
  RANDOM=31
  for i in $(seq 30); do mkdir -p "$root/folder-$i"; done
  for i in $(seq "$count"); do
    if [ "$kind" = small ]; then
      size=$((1 << (6 + RANDOM % 10)))
      size=$((size + RANDOM % size))
    else
      size=$(((1 + RANDOM % 8) * 1024 * 1024 - RANDOM))
    fi
    head -c "$size" /dev/urandom > "$root/folder-$((i % 30 + 1))/file-$i.dat"
  done
  (cd "$root" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$root.sha256"
}

# The tree holds its plaintexts again, and only them, as they were.
check_tree() {
  local root=$1
  [ -z "$(find "$root" -type f ! -name '*.dat' -print -quit)" ] ||
    { echo "left in $root: $(find "$root" -type f ! -name '*.dat' | head -3)" >&2; exit 1; }
  (cd "$root" && sha256sum --quiet -c "$root.sha256")
}

# Each method: an encryption of the tree under $1 that leaves ciphertexts beside the
# plaintexts (or, for ccrypt, in their place), then a decryption after the plaintexts are
# gone. The vorandel commands are the README's.
encrypt_parallel() {
  cd "$work/key"
  # shellcheck disable=SC2016 # $1 is for the sh that xargs starts for each file
  find "$1" -type f ! -name '*.vorandel' ! -name 'vorandel.masterkey*' -print0 |
    xargs -0 -r -P "$(nproc)" -n 1 sh -c 'vorandel -crypt "$1" || { echo "not encrypted: $1" >&2; exit 1; }' sh > /dev/null
}
decrypt_parallel() {
  cd "$work/key"
  # shellcheck disable=SC2016 # $1 is for the sh that xargs starts for each file
  find "$1" -type f -name '*.vorandel' ! -name 'vorandel.masterkey*' -print0 |
    xargs -0 -r -P "$(nproc)" -n 1 sh -c 'vorandel -decrypt "$1" || { echo "not decrypted: $1" >&2; exit 1; }' sh > /dev/null
}
encrypt_serial() {
  cd "$work/key"
  find "$1" -type f ! -name '*.vorandel' -print0 |
    while IFS= read -r -d '' file; do vorandel -crypt "$file" > /dev/null || exit; done
}
decrypt_serial() {
  cd "$work/key"
  find "$1" -type f -name '*.vorandel' -print0 |
    while IFS= read -r -d '' file; do vorandel -decrypt "$file" > /dev/null || exit; done
}
# ccrypt leaves its writes to the system: the one sync after them counts with it.
encrypt_ccrypt() { ccrypt -e -r -f -q -k "$work/ccrypt.key" "$1" && sync; }
decrypt_ccrypt() { ccrypt -d -r -f -q -k "$work/ccrypt.key" "$1" && sync; }
export openssl_key openssl_iv
# shellcheck disable=SC2016 # the $ are for the sh -c that runs each command, not this shell
openssl_encrypt_one='openssl enc -aes-128-ctr -K "$openssl_key" -iv "$openssl_iv" -in "$1" -out "$1.enc" && sync "$1.enc"'
# shellcheck disable=SC2016 # the $ are for the sh -c that runs each command, not this shell
openssl_decrypt_one='openssl enc -d -aes-128-ctr -K "$openssl_key" -iv "$openssl_iv" -in "$1" -out "${1%.enc}" && sync "${1%.enc}"'
# As vorandel replaces an output: complete and on the disk under a temporary name, then
# renamed over the target, the rename made durable by a sync of the folder.
# shellcheck disable=SC2016 # the $ are for the sh -c that runs each command, not this shell
openssl_replace_encrypt_one='openssl enc -aes-128-ctr -K "$openssl_key" -iv "$openssl_iv" -in "$1" -out "$1.enc.tmp" && sync "$1.enc.tmp" && mv "$1.enc.tmp" "$1.enc" && sync "${1%/*}"'
# shellcheck disable=SC2016 # the $ are for the sh -c that runs each command, not this shell
openssl_replace_decrypt_one='openssl enc -d -aes-128-ctr -K "$openssl_key" -iv "$openssl_iv" -in "$1" -out "${1%.enc}.tmp" && sync "${1%.enc}.tmp" && mv "${1%.enc}.tmp" "${1%.enc}" && sync "${1%/*}"'
# An openssl command for each plaintext (`!`) or each ciphertext of the tree under $2, $1 at a
# time.
each_openssl_file() {
  local processes=$1 root=$2 which=$3 command=$4
  find "$root" -type f ${which:+"$which"} -name '*.enc' -print0 |
    xargs -0 -r -P "$processes" -n 1 sh -c "$command" sh
}
encrypt_openssl_serial() { each_openssl_file 1 "$1" ! "$openssl_encrypt_one"; }
decrypt_openssl_serial() { each_openssl_file 1 "$1" "" "$openssl_decrypt_one"; }
encrypt_openssl_parallel() { each_openssl_file "$(nproc)" "$1" ! "$openssl_encrypt_one"; }
decrypt_openssl_parallel() { each_openssl_file "$(nproc)" "$1" "" "$openssl_decrypt_one"; }
encrypt_openssl_replace_parallel() {
  each_openssl_file "$(nproc)" "$1" ! "$openssl_replace_encrypt_one"
}
decrypt_openssl_replace_parallel() {
  each_openssl_file "$(nproc)" "$1" "" "$openssl_replace_decrypt_one"
}

methods=(parallel)
for method in ${METHODS:-serial ccrypt openssl_serial openssl_parallel openssl_replace_parallel}; do
  case $method in
    parallel) ;;
    serial) methods+=(serial) ;;
    ccrypt) command -v ccrypt > /dev/null && methods+=(ccrypt) ;;
    openssl_*) command -v openssl > /dev/null && methods+=("$method") ;;
    *) echo "unknown method: $method" >&2; exit 2 ;;
  esac
done

# Wall seconds of one step, run after what earlier steps left to write is on the disk and
# with the files it reads in the page cache.
timed() {
  local step=$1 root=$2 start end
  find "$root" -type f -exec cat {} + > /dev/null
  sync
  start=$(date +%s.%N)
  ("$step" "$root")
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

# One round of a method on a tree: encryption, the plaintexts removed, decryption, the
# ciphertexts removed; prints the two times. ccrypt replaces the files in place, both ways.
round_of() {
  local method=$1 root=$2 encrypt decrypt
  encrypt=$(timed "encrypt_$method" "$root")
  if [ "$method" != ccrypt ]; then
    find "$root" -type f -name '*.dat' -delete
  fi
  decrypt=$(timed "decrypt_$method" "$root")
  find "$root" -type f ! -name '*.dat' -delete
  check_tree "$root"
  echo "$encrypt $decrypt"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
low() { printf '%s\n' "$@" | sort -g | head -1; }
high() { printf '%s\n' "$@" | sort -g | tail -1; }

echo "making the trees under $work" >&2
make_tree "$work/small" "$small_files" small
make_tree "$work/large" "$large_files" large
describe_tree() {
  echo "$(find "$1" -type f | wc -l) files, $(du -sm --apparent-size "$1" | cut -f1) MiB"
}

declare -A times
for round in $(seq "$rounds"); do
  count=${#methods[@]}
  for tree in small large; do
    for i in $(seq 0 $((count - 1))); do
      method=${methods[$(((i + round) % count))]}
      read -r encrypt decrypt < <(round_of "$method" "$work/$tree")
      times[$tree,$method,encrypt]+="$encrypt "
      times[$tree,$method,decrypt]+="$decrypt "
      echo "round $round, $tree tree, $method: encrypt $encrypt s, decrypt $decrypt s" >&2
    done
  done
done

kernel=unknown
bench=$(dirname "$program")/bench/vorandel_bench
[ -x "$bench" ] && kernel=$("$bench" --print-kernel)
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')" \
  "(family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')," \
  "model $(grep -m1 '^model\s' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')), kernel $kernel"
echo "processors: nproc $(nproc) of $(grep -c ^processor /proc/cpuinfo)" \
  "(taskset -p: $(taskset -pc $$ | sed 's/.*: //'))"
echo "file system: $(df -T "$work" | awk 'NR == 2 { print $2 }') under $tree_dir; $(uname -sr)"
echo "small tree: $(describe_tree "$work/small"); large tree: $(describe_tree "$work/large")"
sync
disk_pace=$(dd if=/dev/zero of="$work/direct.bin" bs=4M count=256 oflag=direct 2>&1 |
  awk '/copied/ { print $(NF - 3) " s, " $(NF - 1) " " $NF }')
rm "$work/direct.bin"
echo "the disk's own pace: dd bs=4M count=256 oflag=direct took $disk_pace"
echo "medians of $rounds rounds, the range in brackets, then the median of each round's ratio"
echo "to the parallel recipe's time in that round"
echo
echo "| method | tree | encrypt | decrypt |"
echo "|---|---|---|---|"
for method in "${methods[@]}"; do
  for tree in small large; do
    cells=()
    for step in encrypt decrypt; do
      read -ra own <<< "${times[$tree,$method,$step]}"
      read -ra base <<< "${times[$tree,parallel,$step]}"
      ratios=()
      for i in "${!own[@]}"; do
        ratios+=("$(awk -v a="${own[$i]}" -v b="${base[$i]}" 'BEGIN { printf "%.2f", a / b }')")
      done
      cells+=("$(printf '%.2f s (%.2f-%.2f), %.2f' "$(median "${own[@]}")" "$(low "${own[@]}")" \
        "$(high "${own[@]}")" "$(median "${ratios[@]}")")")
    done
    echo "| $method | $tree | ${cells[0]} | ${cells[1]} |"
  done
done
