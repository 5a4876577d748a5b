// The proof a SIMD kernel passes before the program uses it: on a small fixed set of blocks
// and schedules, it must give exactly what the portable kernel gives. A processor or an
// emulator that runs an instruction wrong, or a compiler that builds a kernel wrong, then
// costs speed, never the data.
#pragma once

#include <vector>

#include "cipher_internal.h"  // the schedule that a candidate's kernel runs on
#include "kernel_types.h"

namespace vorandel {

// The variants of `candidates` (the fastest first, each one the processor runs) whose
// kernels pass the proof, in the same order, and the portable variant last.
std::vector<BulkVariant> provenVariants(const std::vector<KernelCandidate>& candidates);

}  // namespace vorandel
