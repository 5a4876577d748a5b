// The proof a SIMD kernel passes before the program uses it: on a small fixed set of blocks
// and schedules, it must give exactly what the portable kernel gives. A processor or an
// emulator that runs an instruction wrong, or a compiler that builds a kernel wrong, then
// costs speed, never the data.
#pragma once

#include <vector>

#include "bulk_transform.h"
#include "cipher_internal.h"

namespace vorandel {

struct KernelCandidate {
    BulkVariant variant;
    kernels::Kernel kernel;
};

// The variants of `candidates` (the fastest first, each one the processor runs) whose
// kernels pass the proof, in the same order, and the portable variant last.
std::vector<BulkVariant> provenVariants(const std::vector<KernelCandidate>& candidates);

}  // namespace vorandel
