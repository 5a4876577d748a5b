// Runs one kernel of the build once over a number of blocks, past the dispatch and its
// start-up proof: for counting the instructions the kernel takes per block
// (bench/kernel_instructions.sh), under qemu-user on another processor's build.
//
// Usage: vorandel_kernel_run <kernel name> <blocks>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cipher/block_bytes.h"
#include "cipher/cipher_internal.h"
#include "cipher/kernel_table.h"

namespace vorandel {

// The one call that the counting follows from its entry to its return; kept out of line so
// that it has an address of its own.
[[gnu::noinline]] void runKernelOnce(const KernelRow& row, const BulkSchedule& schedule,
                                     unsigned char* bytes, std::size_t blockCount) {
    row.kernel(schedule, bytes, blockCount);
}

namespace {

const KernelRow* rowNamed(const std::string& name) {
    for (const KernelRow& row : kernelTable()) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace
}  // namespace vorandel

int main(int argumentCount, char** arguments) {
    using namespace vorandel;
    if (argumentCount != 3) {
        std::fprintf(stderr, "usage: vorandel_kernel_run <kernel name> <blocks>\n");
        return 2;
    }
    const KernelRow* row = rowNamed(arguments[1]);
    if (row == nullptr || !row->runsOn(processorFeatures())) {
        std::fprintf(stderr, "%s: not a kernel of this build that this processor runs\n",
                     arguments[1]);
        return 2;
    }
    // The key the benchmarks use.
    CipherContext record{};
    record.masterKey = {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210};
    record.expandKey();
    BulkSchedule schedule;
    makeBulkSchedule(record.subkeys, ENCRYPT, schedule);
    const std::size_t blockCount = std::strtoull(arguments[2], nullptr, 10);
    std::vector<unsigned char> bytes(blockCount * BLOCK_BYTES);
    runKernelOnce(*row, schedule, bytes.data(), blockCount);
    std::printf("%s: %zu blocks, first byte %02x\n", row->name, blockCount,
                bytes.empty() ? 0u : bytes[0]);
    return 0;
}
