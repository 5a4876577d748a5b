// The one table of the bulk transform's kernels: for each, its variant, its name, the test of
// whether a processor runs it, and its function. The dispatch, the names, the benchmarks and
// the tests all read it; a new kernel is its own file and one more row.
#pragma once

#include <vector>

#include "bulk_transform.h"
#include "cipher_internal.h"
#include "kernel_proof.h"
#include "processor_features.h"

namespace vorandel {

struct KernelRow {
    BulkVariant variant;
    const char* name;
    // Whether a processor with these features runs everything the kernel's file may hold,
    // which is what its build flags let the compiler use.
    bool (*runsOn)(const ProcessorFeatures& processor);
    kernels::Kernel kernel;
};

// Every kernel this build has, the fastest first; the portable one, which runs anywhere,
// last.
const std::vector<KernelRow>& kernelTable();

// The row of `variant`, or null where this build lacks it.
const KernelRow* rowOf(BulkVariant variant);

// The kernels of this build that a processor with these features runs, the fastest first;
// the portable one, which the start-up proof holds them against, not among them.
std::vector<KernelCandidate> runnableKernels(const ProcessorFeatures& processor);

}  // namespace vorandel
