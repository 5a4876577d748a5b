// What the processor offers the SIMD kernels, asked of the processor itself: each kernel's
// instructions, and whether the operating system saves the registers they use when it
// switches threads. Without the second, the instructions run but the registers' upper halves
// would be lost to another thread.
#pragma once

namespace vorandel {

struct ProcessorFeatures {
    bool avx2;
    bool avx512f;      // the 512-bit registers and their basic instructions
    bool avx512vbmi2;  // the concatenating shifts, vpshldvd and vpshrdvd, on top of AVX-512F
};

// Asks once per call; the dispatch asks once per process. All false on processors other
// than x86 and with compilers that cannot ask.
ProcessorFeatures processorFeatures();

}  // namespace vorandel
