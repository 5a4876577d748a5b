#!/usr/bin/env bash
# vorandel run as an older processor (qemu-user's model of one) picks a kernel that processor
# has: it writes the same ciphertext as a native run, and decrypts it back, where a kernel the
# processor lacks would end in an illegal instruction. The default is a processor with AVX but
# without AVX2; CI also runs one with BMI1 and BMI2 but without AVX2, and one without AVX or
# XSAVE at all (see .ci/run).
#
# Usage: tests/scripts/older_processor_test.sh [path to vorandel] [qemu -cpu model and features].
# Needs qemu-x86_64 (Debian: qemu-user) on an x86-64 machine.
set -euo pipefail
program=$(realpath "${1:-build/vorandel}")
# Less two features that user-mode emulation lacks anyway, which it would warn about.
cpu=${2:-SandyBridge,-x2apic,-tsc-deadline}
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-older-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
older() { qemu-x86_64 -cpu "$cpu" "$program" "$@"; }

# Large enough for the workers, with a tail for the single pass.
head -c "$((9 * 1024 * 1024 + 5))" /dev/urandom > data.bin
"$program" -crypt data.bin -init
mv data.bin.vorandel native.vorandel
older -crypt data.bin
cmp data.bin.vorandel native.vorandel
mv data.bin original.bin
older -decrypt data.bin.vorandel
cmp data.bin original.bin
echo "a processor qemu models as $cpu encrypts as the native one does and decrypts back"
