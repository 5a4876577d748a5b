#!/usr/bin/env bash
# Runs a GoogleTest program as several shards at once, each over its share of the tests
# (GoogleTest's GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX), so that the tests that wait on a
# clock or on another process wait side by side, and the others share the processors: for a
# suite that runs in one process, under valgrind or an emulator. Each shard's output is
# printed once it has ended; the status is 0 only if every shard's was.
#
# Usage: .ci/sharded_run.sh <shards> <command> [arguments...]
set -uo pipefail
shards=$1
shift
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for ((shard = 0; shard < shards; shard++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard "$@" > "$logs/$shard" 2>&1 &
  pids+=("$!")
done
failed=0
for ((shard = 0; shard < shards; shard++)); do
  status=0
  wait "${pids[$shard]}" || status=$?
  echo "-- shard $((shard + 1)) of $shards: exit status $status"
  cat "$logs/$shard"
  [ "$status" -eq 0 ] || failed=1
done
exit "$failed"
