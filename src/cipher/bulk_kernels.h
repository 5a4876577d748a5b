// The kernels behind BulkTransform, one per variant, each defined in its own file and
// compiled with only the instruction-set flags it needs.
#pragma once

#include <cstddef>

#include "bulk_transform.h"

namespace vorandel::kernels {

void transformPortable(const BulkSchedule& schedule, unsigned char* bytes, std::size_t blockCount);

// Defined only in builds that compile the AVX2 file (VORANDEL_HAVE_AVX2_KERNEL); callable
// only on processors with AVX2.
void transformAvx2(const BulkSchedule& schedule, unsigned char* bytes, std::size_t blockCount);

}  // namespace vorandel::kernels
