// What the kernel table, the start-up proof and the dispatch share: the variants, the
// signature every kernel has, a kernel offered to the proof, and the portable kernel, the one
// every build has and the proof holds the others against. It includes nothing of the folder,
// so that the includes of the table, the proof and the dispatch all run down to it, and
// the folder's offer (bulk_transform.h) names the schedule without showing what it holds.
#pragma once

#include <cstddef>

namespace vorandel {

struct BulkSchedule;  // cipher_internal.h

enum class BulkVariant {
    Portable,     // plain C++, any processor
    Avx2,         // x86: eight blocks across the lanes of 256-bit registers
    Avx512F,      // x86: sixteen blocks across the lanes of 512-bit registers
    Avx512Vbmi2,  // x86: the same, each 31-bit rotation one concatenating shift
    Neon,         // aarch64: four blocks across the lanes of 128-bit Advanced SIMD registers
};

namespace kernels {

// The kernels behind BulkTransform, one per variant, each defined in its own file and
// compiled with only the instruction-set flags it needs; the kernel table (kernel_table.cpp)
// declares the SIMD ones and lists those of the build.
using Kernel = void (*)(const BulkSchedule& schedule, unsigned char* bytes, std::size_t blockCount);

void processBlocksPortable(const BulkSchedule& schedule, unsigned char* bytes,
                           std::size_t blockCount);

}  // namespace kernels

struct KernelCandidate {
    BulkVariant variant;
    kernels::Kernel kernel;
};

}  // namespace vorandel
