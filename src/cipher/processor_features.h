// What the processor offers the SIMD kernels: each extension's instructions, and whether the
// operating system saves the registers they use when it switches threads. Without the second,
// the instructions run but the registers' upper parts would be lost to another thread.
//
// Two steps, kept apart so that the first can be tried on any processor's answers: reading the
// features from an x86 processor's raw answers (processor_features.cpp), and asking this
// processor for them (processor_answers.cpp).
#pragma once

#include <cstdint>

namespace vorandel {

// CPUID leaf 1's ECX bit that says the system has turned XSAVE on, and with it XGETBV.
inline constexpr std::uint32_t LEAF1_OSXSAVE = 1u << 27;

// An x86 processor's raw answers, as CPUID and XGETBV give them.
struct X86Answers {
    std::uint32_t leaf1Ecx = 0;  // CPUID leaf 1
    std::uint32_t leaf7Ebx = 0;  // CPUID leaf 7, sub-leaf 0; 0 where the processor has no leaf 7
    std::uint32_t leaf7Ecx = 0;
    // XCR0, the register state the operating system saves; 0 where leaf 1 has OSXSAVE clear,
    // as XGETBV may not be run there.
    std::uint64_t xcr0 = 0;
};

// Each true only where the processor has the instructions and the system saves the registers
// they use.
struct ProcessorFeatures {
    // AVX2 with AVX and what compilers take AVX to imply (SSE3 to SSE4.2, POPCNT), and the
    // 256-bit registers saved.
    bool avx2 = false;
    bool bmi1 = false;
    bool bmi2 = false;
    // AVX-512 with the 512-bit registers and the opmask registers saved: the foundation,
    // the extensions that come beside it from Skylake-SP on, and VBMI2's concatenating shifts.
    bool avx512f = false;
    bool avx512cd = false;
    bool avx512bw = false;
    bool avx512dq = false;
    bool avx512vl = false;
    bool avx512vbmi2 = false;
    // Advanced SIMD (NEON), which every aarch64 processor has.
    bool advancedSimd = false;
};

ProcessorFeatures featuresOfX86(const X86Answers& answers);

// This processor's answers; all 0 on processors other than x86 and with compilers that
// cannot ask.
X86Answers x86Answers();

// This processor's features, asked once per call; the dispatch asks once per process.
ProcessorFeatures processorFeatures();

}  // namespace vorandel
