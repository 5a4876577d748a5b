#!/usr/bin/env bash
# The instructions a kernel takes per 16-byte block: bench/kernel_run.cpp runs the kernel once
# over each of two counts of blocks, the instructions executed from its call's entry to its
# return are counted, and the difference is divided by the difference of the counts, so that
# what a call costs once (the subkeys broadcast, the last blocks) drops out. The two counts are
# 960 blocks apart, a multiple of every kernel's widest group (3, 12, 32, 64 and 80 blocks), so
# that both leave the same last blocks; the key is the one the benchmarks use.
#
# Natively the call is stepped through with gdb; a build for another processor runs under
# qemu-user, whose log of every instruction (-singlestep -d exec,nochain) is counted.
#
# Usage: bench/kernel_instructions.sh <vorandel_kernel_run> <kernel name> [qemu-user command]
#   bench/kernel_instructions.sh build/bench/vorandel_kernel_run avx2
#   bench/kernel_instructions.sh build-aarch64/bench/vorandel_kernel_run neon qemu-aarch64
# Needs gdb natively; binutils for the other processor under qemu (its nm: NM=..., by
# default <processor>-linux-gnu-nm for qemu-<processor>).
set -euo pipefail
runner_program=$(realpath "$1")
kernel=$2
qemu=${3:-}
fewer=${FEWER_BLOCKS:-480}
more=${MORE_BLOCKS:-1440}  # 480 + 960
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-instructions-XXXXXX")
trap 'rm -rf "$work"' EXIT

count_under_qemu() {
  local blocks=$1 log="$work/log"
  "$qemu" -singlestep -d exec,nochain -D "$log" "$runner_program" "$kernel" "$blocks" > /dev/null
  # Each line of the log is one instruction: "Trace ...: <host> [<flags>/<guest pc>/...]".
  # Count from the entry of runKernelOnce to the first instruction back in main.
  awk -v entry="$entry" -v main_lo="$main_lo" -v main_hi="$main_hi" '
    /^Trace/ {
      split($0, fields, "/"); pc = fields[2]
      if (!inside && pc == entry) inside = 1
      if (inside) {
        if (pc >= main_lo && pc < main_hi) { print count; exit }
        count++
      }
    }' "$log"
}

# From runKernelOnce's first instruction until it has returned to its caller, one stepi at a
# time.
cat > "$work/steps.py" <<'PY'
import os, re
gdb.execute("set pagination off")
# Started first, so that the address is where the program was loaded.
gdb.execute("starti " + os.environ["KERNEL_RUN_ARGUMENTS"] + " < /dev/null > /dev/null")
where = gdb.execute("info address vorandel::runKernelOnce", to_string=True)
gdb.execute("break *" + re.search(r"0x[0-9a-f]+", where).group(0))
gdb.execute("continue")
entry_sp = int(gdb.parse_and_eval("$sp"))
return_to = gdb.newest_frame().older().pc()
steps = 0
while not (int(gdb.parse_and_eval("$pc")) == return_to and
           int(gdb.parse_and_eval("$sp")) >= entry_sp):
    gdb.execute("stepi", to_string=True)
    steps += 1
print("steps", steps)
gdb.execute("kill")
PY

count_under_gdb() {
  KERNEL_RUN_ARGUMENTS="$kernel $1" gdb -q -batch -x "$work/steps.py" "$runner_program" 2> /dev/null |
    awk '$1 == "steps" { print $2 }'
}

if [ -n "$qemu" ]; then
  nm=${NM:-${qemu#qemu-}-linux-gnu-nm}
  read -r entry _ < <("$nm" --defined-only "$runner_program" | awk '/runKernelOnce/ { print $1 }')
  read -r main_lo main_size < <("$nm" -S --defined-only "$runner_program" |
    awk '$4 == "main" { print $1, $2 }')
  main_hi=$(printf '%016x' $((16#$main_lo + 16#$main_size)))
  count() { count_under_qemu "$1"; }
else
  count() { count_under_gdb "$1"; }
fi

fewer_count=$(count "$fewer")
more_count=$(count "$more")
echo "$kernel: $fewer_count instructions for $fewer blocks, $more_count for $more:" \
  "$(awk -v a="$fewer_count" -v b="$more_count" -v m="$fewer" -v n="$more" \
    'BEGIN { printf "%.1f", (b - a) / (n - m) }') per block"
