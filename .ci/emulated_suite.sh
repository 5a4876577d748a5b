#!/usr/bin/env bash
# Runs the test suite of a cross build under qemu-user, the program's runs started through
# qemu too. Left out, and named here: the tests that tamper with the program through strace
# (strace would follow qemu, whose own calls it counts), that search its memory or hold it at a
# point through gdb (gdb too would debug qemu, not the program), that bound its memory (qemu-user's own memory
# does not fit the bounds, and the program cannot see it: after the page cache has turned over,
# as it does on a busy machine, `qemu-aarch64 vorandel --version` alone takes 27 MiB of a memory
# cgroup for qemu's code and libraries, more than the test's largest cgroup, where the native
# program takes 1 MiB), that mount a folder through an sshd of their own and tamper with the
# run through strace, and the LargeOffsets tests, which write gigabytes and take the longest
# natively already. The native builds run every one of them.
#
# Usage: .ci/emulated_suite.sh <cross build folder> <qemu-user command> [shards, default 1]
set -euo pipefail
build=$1
qemu=$2
shards=${3:-1}
left_out=(
  'FaultInjection.*' 'Interruption.*' 'LargeOffsets.*' 'Secrets.*'
  NewKeys.WithoutHardLinksTheReplacedKeyIsCopied NewKeys.ABackupNameTakenMeanwhileMovesTheNumberOn
  KeyLoading.AKeyFileOthersControlIsRefused KeyLoading.AGroupIsPrivateOnlyWhenNoOneElseIsInIt
  KeyLoading.AKeyFileThatCannotBeOpenedIsNotMissing KeyLoading.AKeyWhoseAccessListCannotBeReadIsRefused
  Outputs.AnAccessListThatCannotBeReadLeavesTheOutputToItsOwner
  MemoryLimits.AnyAddressSpaceLimitGivesTheOutputOrTheMessage
  MemoryLimits.AMemoryCgroupGivesTheOutputOrTheMessage
  MemoryLimits.UnderATightCgroupTheOutputsPagesAreLetGoAsTheyAreWritten
  MemoryLimits.ALimitOnTheParentCgroupSizesTheRunAsItsOwnWould
  'SharedBetweenMachines.*' 'Writeback.*' 'LockFileRaces.*'
  # qemu-user makes /proc/self/stat up from the guest's own process number, so that a /proc
  # mounted for another PID namespace looks like the run's own there, as it never does natively.
  LockFiles.AMakerInAPidNamespaceWithoutItsOwnProcIsNotLookedUpInAnother
)
filter=$(IFS=:; echo "${left_out[*]}")
echo "under $qemu, left out (strace, gdb, memory bounds, servers of their own, gigabyte files, a /proc qemu makes up): ${left_out[*]}"
"$(dirname "$0")/sharded_run.sh" "$shards" \
  "$qemu" "$build/tests/vorandel_tests" --gtest_brief=1 --gtest_filter="-$filter"
