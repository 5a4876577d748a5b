#!/usr/bin/env bash
# vorandel run as an older processor, one with AVX but without AVX2 (qemu-user's SandyBridge),
# picks a kernel that processor has: it writes the same ciphertext as a native run, and
# decrypts it back, where the AVX2 kernel would end in an illegal instruction.
#
# Usage: tests/older_processor_test.sh [path to vorandel]. Needs qemu-x86_64 (Debian:
# qemu-user) on an x86-64 machine.
set -euo pipefail
program=$(realpath "${1:-build/vorandel}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-older-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# Less two features that user-mode emulation lacks anyway, which it would warn about.
older() { qemu-x86_64 -cpu SandyBridge,-x2apic,-tsc-deadline "$program" "$@"; }

# Large enough for the workers, with a tail for the single pass.
head -c "$((9 * 1024 * 1024 + 5))" /dev/urandom > data.bin
"$program" -crypt data.bin -init
mv data.bin.vorandel native.vorandel
older -crypt data.bin
cmp data.bin.vorandel native.vorandel
mv data.bin original.bin
older -decrypt data.bin.vorandel
cmp data.bin original.bin
echo "a processor without AVX2 encrypts as the native one does and decrypts back"
