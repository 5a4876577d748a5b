// The one table of the bulk transform's kernels: for each, its variant, its name, the test of
// whether a processor runs it, and its function. The dispatch, the names, the benchmarks and
// the tests all read it, so that nothing else lists the kernels.
//
// A new kernel is these edits:
//   - its file, src/cipher/bulk_<name>.cpp, defining kernels::processBlocks<Name>;
//   - cmake/SimdKernels.cmake: its flags and one vorandel_add_kernel call, which defines
//     VORANDEL_HAVE_<NAME>_KERNEL where the compiler takes the flags;
//   - kernel_types.h: its enumerator of BulkVariant;
//   - kernel_table.cpp: its declaration, its processor test (runs<Name>Kernel) and its row
//     in kernelTable(), under #if defined(VORANDEL_HAVE_<NAME>_KERNEL); the row's name is
//     the one the benchmarks (kernel/<name>/...) and bench/kernel_run.cpp go by;
//   - processor_features.h and .cpp, only where it needs an extension not yet read: the
//     feature and the bit it is read from;
//   - the tests' expectations: every variant in tests/unit/bulk_transform_test.cpp
//     (AnUnavailableVariantFallsBackToThePortableOne, and the kernel Dispatch.* expects on
//     aarch64 where the new one is faster than NEON there), and the kernels each x86
//     processor is offered in tests/unit/processor_features_test.cpp (PROCESSORS, and its
//     featureNames and bit table for a new feature);
//   - the layout table of CONTRIBUTING.md, which names every file.
// The kernel tests, the start-up proof, the dispatch and the benchmarks then take it from its
// row with no more edits.
#pragma once

#include <vector>

#include "kernel_types.h"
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

// The variants this build has, the fastest first and the portable one last: the order of the
// table.
std::vector<BulkVariant> builtVariants();

// The name in the variant's row ("portable", "avx2", ...); "absent" for a variant this build
// lacks.
const char* nameOf(BulkVariant variant);

// The kernels of this build that a processor with these features runs, the fastest first;
// the portable one, which the start-up proof holds them against, not among them.
std::vector<KernelCandidate> runnableKernels(const ProcessorFeatures& processor);

}  // namespace vorandel
