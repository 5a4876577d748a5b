#!/usr/bin/env bash
# Runs the test suite of a cross build under qemu-user, the program's runs started through
# qemu too. Left out, and named here: the tests that tamper with the program through strace
# (strace would follow qemu, whose own calls it counts), that search its memory through gdb
# (gdb too would debug qemu, not the program), that bound its address space (qemu-user's own
# memory does not fit the bounds), and the LargeOffsets tests, which write gigabytes and take
# the longest natively already.
#
# Usage: tests/emulated_suite.sh <cross build folder> <qemu-user command>
set -euo pipefail
build=$1
qemu=$2
left_out=(
  'FaultInjection.*' 'Interruption.*' 'LargeOffsets.*' 'Secrets.*'
  NewKeys.WithoutHardLinksTheReplacedKeyIsCopied NewKeys.ABackupNameTakenMeanwhileMovesTheNumberOn
  KeyLoading.AKeyFileOthersControlIsRefused KeyLoading.AGroupIsPrivateOnlyWhenNoOneElseIsInIt
  KeyLoading.AKeyFileThatCannotBeOpenedIsNotMissing
  MemoryLimits.AnyAddressSpaceLimitGivesTheOutputOrTheMessage
)
filter=$(IFS=:; echo "${left_out[*]}")
echo "under $qemu, left out (strace, gdb, address-space bounds, gigabyte files): ${left_out[*]}"
"$qemu" "$build/tests/vorandel_tests" --gtest_brief=1 --gtest_filter="-$filter"
