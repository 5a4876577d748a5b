#!/usr/bin/env bash
# bench/many_machines.sh on a small tree, for what it checks rather than for its timings: the
# two-machine recipe's round trip with every sha256, a failed file's exit status and name,
# a machine that is down; then that it leaves nothing behind, when it ends, when it is
# interrupted (SIGINT, SIGTERM, SIGHUP) while its machines are up, and when it is killed
# outright (SIGKILL, which leaves only its scratch folder): no process of its own, no mount
# in any mount namespace, no veth pair.
#
# Usage: tests/scripts/many_machines_test.sh [path to vorandel]. Needs what the bench needs
# (root, util-linux, iproute2, openssh-server, sshfs, parallel, FUSE).
set -euo pipefail
bench=$(dirname "${BASH_SOURCE[0]}")/../../bench/many_machines.sh
program=$(realpath "${1:-build/vorandel}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-many-machines-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# Whatever a run of the bench with process id $1 left: its processes (each names its scratch
# folder), mounts under the scratch folder in any process's mount namespace, its veth pair.
leftovers() {
  local pid=$1 found="" process command_line
  for _ in $(seq 50); do
    found=""
    for process in /proc/[0-9]*; do
      [ "${process#/proc/}" != "$$" ] || continue
      command_line=$({ tr '\0' ' ' < "$process/cmdline"; } 2> /dev/null || true)
      if grep -qF "$scratch/vorandel-machines-" <<< "$command_line"; then
        found+=" process ${process#/proc/} (${command_line:0:60})"
      fi
      if grep -qF "$scratch/vorandel-machines-" "$process/mountinfo" 2> /dev/null; then
        found+=" a mount seen by process ${process#/proc/}"
      fi
    done
    if ip link show "vmach${pid}a" > /dev/null 2>&1; then found+=" veth vmach${pid}a"; fi
    # The kernel takes a namespace down a moment after its last process.
    [ -n "$found" ] || return 0
    sleep 0.1
  done
  echo "$found"
}

# One whole run on a small tree: the checks alone (rounds 0), as the timings mean nothing here.
TMPDIR=$scratch "$bench" "$program" 40 2 0 < /dev/null > "$scratch/whole.log" 2>&1 &
pid=$!
status=0
wait "$pid" || status=$?
if [ "$status" = 0 ]; then
  grep -E '^(round trip|a failed file|a machine that is down)' "$scratch/whole.log"
else
  fail "the bench ended with $status:"
  cat "$scratch/whole.log"
fi
left=$(leftovers "$pid")
[ -z "$left" ] || fail "a whole run left:$left"
[ -z "$(ls -A "$scratch")" ] || [ "$(ls -A "$scratch")" = whole.log ] ||
  fail "a whole run left in its scratch folder: $(ls -A "$scratch")"

# Interrupted once both machines are up and it works on the tree. A job that a script starts
# in the background ignores SIGINT unless it is given back its default.
for signal in INT TERM HUP KILL; do
  TMPDIR=$scratch setsid env --default-signal=INT "$bench" "$program" 40 2 1 < /dev/null \
    > "$scratch/$signal.log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    grep -q '^round trip' "$scratch/$signal.log" && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.05
  done
  grep -q '^round trip' "$scratch/$signal.log" ||
    { fail "before SIG$signal, the bench said:"; cat "$scratch/$signal.log"; }
  kill "-$signal" "$pid" 2> /dev/null || true
  status=0
  wait "$pid" || status=$?
  left=$(leftovers "$pid")
  if [ -n "$left" ]; then
    fail "a run ended by SIG$signal left:$left"
  else
    echo "ended by SIG$signal (status $status): nothing left running or mounted"
  fi
  if [ "$signal" = KILL ]; then
    rm -rf "$scratch"/vorandel-machines-*
  elif [ -n "$(find "$scratch" -mindepth 1 -maxdepth 1 -name 'vorandel-machines-*')" ]; then
    fail "a run ended by SIG$signal left its scratch folder"
  fi
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" = "$expected" ] || fail "a run ended by SIG$signal ended with $status, not $expected"
done
exit "$failed"
