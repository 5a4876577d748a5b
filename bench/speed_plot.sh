#!/usr/bin/env bash
# Draws the speed of vorandel as a picture, from one run on this machine: throughput (MiB of
# the file a second of wall time) against the file's size, on all the processors this script
# may use, and against the number of processors, for the largest size; beside copying the
# file (cp), openssl enc -aes-128-ctr and age, each made durable as vorandel makes its
# output (the peer's output synced before the time stops). Every run starts from its input
# in the page cache, after a sync of what earlier steps left to write; each point is the
# median of the rounds, and the tools take turns within each round.
#
# Usage: bench/speed_plot.sh [path to vorandel] [output SVG] [rounds]
# Defaults: build/vorandel, doc/speed.svg, 3 rounds. Sizes $SIZES_MIB (default
# "1 4 16 64 256 1024"), on the file system under $DISK_DIR (default /tmp). Needs gnuplot
# (Debian: gnuplot-nox) and taskset; the peers openssl and age (Debian: age) are left out,
# saying so, where they are missing. The points go beside the picture, under its name with
# .dat; the picture's title names the machine, the file system and the date.
set -euo pipefail
program=$(realpath "${1:-build/vorandel}")
output=$(realpath -m "${2:-doc/speed.svg}")
rounds=${3:-3}
read -ra sizes <<< "${SIZES_MIB:-1 4 16 64 256 1024}"
disk_dir=${DISK_DIR:-/tmp}
command -v gnuplot > /dev/null || { echo "needs gnuplot (Debian: gnuplot-nox)" >&2; exit 2; }
work=$(mktemp -d "$disk_dir/vorandel-plot-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

peers=(cp)
command -v openssl > /dev/null && peers+=(openssl) || echo "openssl is missing: left out" >&2
if command -v age > /dev/null && command -v age-keygen > /dev/null; then
  peers+=(age)
  age-keygen -o age.key 2> /dev/null
  recipient=$(age-keygen -y age.key)
else
  echo "age is missing (Debian: age): left out" >&2
fi
tools=(crypt decrypt "${peers[@]}")
: > seed && "$program" -crypt seed -init > /dev/null && rm -f seed seed.vorandel

# The processors this script may use; the counts measured are 1, 2, 4, ... and all of them.
mapfile -t allowed < <(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' '\n' |
  while IFS=- read -r from to; do seq "$from" "${to:-$from}"; done)
counts=()
for ((count = 1; count < ${#allowed[@]}; count *= 2)); do counts+=("$count"); done
counts+=("${#allowed[@]}")
cores_for() { local IFS=,; echo "${allowed[*]:0:$1}"; }

# The wall seconds of one tool on plain.bin (or its ciphertext), on the first $1 processors.
run_tool() {
  local tool=$1 cores=$2 input=plain.bin started ended
  [ "$tool" != decrypt ] || input=plain.bin.vorandel
  rm -f out.bin
  [ "$tool" != crypt ] || rm -f plain.bin.vorandel
  [ "$tool" != decrypt ] || rm -f plain.bin
  cat "$input" > /dev/null
  sync
  started=$(date +%s.%N)
  case $tool in
    crypt) taskset -c "$cores" "$program" -crypt plain.bin > /dev/null ;;
    decrypt) taskset -c "$cores" "$program" -decrypt plain.bin.vorandel > /dev/null ;;
    cp) taskset -c "$cores" cp plain.bin out.bin && sync out.bin ;;
    openssl)
      taskset -c "$cores" openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f \
        -iv 0f0e0d0c0b0a09080706050403020100 -in plain.bin -out out.bin && sync out.bin
      ;;
    age) taskset -c "$cores" age -r "$recipient" -o out.bin plain.bin && sync out.bin ;;
  esac
  ended=$(date +%s.%N)
  [ "$tool" != decrypt ] || cmp -s plain.bin reference.bin ||
    { echo "the decrypted file differs" >&2; exit 1; }
  awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One point for every tool: its MiB a second at a size and a processor count, a line
# "size count tool MiB/s".
points() {
  local size=$1 count=$2 round tool
  declare -A times=()
  for ((round = 0; round < rounds; round++)); do
    for ((t = 0; t < ${#tools[@]}; t++)); do
      tool=${tools[$(((t + round) % ${#tools[@]}))]}
      times[$tool]+=" $(run_tool "$tool" "$(cores_for "$count")")"
    done
  done
  for tool in "${tools[@]}"; do
    # shellcheck disable=SC2086 # the times are numbers
    awk -v s="$size" -v c="$count" -v n="$tool" -v t="$(median ${times[$tool]})" \
      'BEGIN { printf "%d %d %s %.1f\n", s, c, n, s / t }'
  done
}

data=${output%.*}.dat
largest=${sizes[-1]}
{
  for size in "${sizes[@]}"; do
    head -c "$((size * 1024 * 1024))" /dev/urandom > plain.bin
    cp plain.bin reference.bin
    "$program" -crypt plain.bin > /dev/null
    points "$size" "${#allowed[@]}"
    if [ "$size" = "$largest" ]; then
      for count in "${counts[@]}"; do
        [ "$count" = "${#allowed[@]}" ] || points "$size" "$count"
      done
    fi
  done
} > "$work/points"

model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
family=$(awk -F': ' '/^cpu family/ { f = $2 } /^model\t/ { m = $2 } END { print f "/" m }' /proc/cpuinfo)
kernel=$("$(dirname "$program")/bench/vorandel_bench" --print-kernel 2> /dev/null || echo unknown)
fs=$(df -T "$work" | awk 'NR == 2 { print $2 }')
title="$model (family/model $family), ${#allowed[@]} processors, kernel $kernel; $fs; $(date -u +%F); medians of $rounds"
{
  echo "# $title"
  echo "# size_MiB processors tool MiB_per_s"
  cat "$work/points"
} > "$data"

label() {
  case $1 in
    crypt) echo "vorandel -crypt" ;;
    decrypt) echo "vorandel -decrypt" ;;
    cp) echo "cp + sync" ;;
    openssl) echo "openssl enc -aes-128-ctr + sync" ;;
    age) echo "age -r + sync" ;;
  esac
}
# Each line of the picture from a file of its own, its points in order.
plots_by_size="" plots_by_cores=""
for tool in "${tools[@]}"; do
  awk -v t="$tool" -v c="${#allowed[@]}" '$3 == t && $2 == c { print $1, $4 }' "$work/points" |
    sort -n > "$work/size-$tool"
  awk -v t="$tool" -v s="$largest" '$3 == t && $1 == s { print $2, $4 }' "$work/points" |
    sort -n > "$work/cores-$tool"
  plots_by_size+="'$work/size-$tool' using 1:2 with linespoints title '$(label "$tool")', "
  plots_by_cores+="'$work/cores-$tool' using 1:2 with linespoints title '$(label "$tool")', "
done
# An SVG, or a PNG (pngcairo) for a look where no SVG viewer is at hand.
terminal="svg size 1100,480 dynamic enhanced font 'sans,11' background '#ffffff'"
[ "${output##*.}" != png ] || terminal="pngcairo size 1100,480 enhanced font 'sans,10' background '#ffffff'"
gnuplot <<EOF
set terminal $terminal
set output '$output'
set multiplot layout 1,2 title "$title" font 'sans,10'
set grid
set key top left font 'sans,9'
set ylabel 'MiB/s (wall time)'
set logscale x 2
set xlabel 'file size (MiB), all ${#allowed[@]} processors'
set yrange [0:*]
plot ${plots_by_size%, }
set xlabel 'processors, a file of $largest MiB'
plot ${plots_by_cores%, }
unset multiplot
EOF
echo "$output, from $data"
