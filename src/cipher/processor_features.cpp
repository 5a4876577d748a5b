// Reading an x86 processor's features from its raw answers. Plain arithmetic on the words
// CPUID and XGETBV give, compiled for every processor, so that the tests can try it on the
// answers of processors they do not run on.
#include "processor_features.h"

namespace vorandel {

namespace {

// CPUID leaf 1, ecx.
constexpr std::uint32_t LEAF1_SSE3 = 1u << 0;
constexpr std::uint32_t LEAF1_SSSE3 = 1u << 9;
constexpr std::uint32_t LEAF1_SSE41 = 1u << 19;
constexpr std::uint32_t LEAF1_SSE42 = 1u << 20;
constexpr std::uint32_t LEAF1_POPCNT = 1u << 23;
constexpr std::uint32_t LEAF1_AVX = 1u << 28;
// AVX and what GCC, Clang and MSVC let code built for AVX use beside it.
constexpr std::uint32_t LEAF1_AVX_AND_BELOW =
    LEAF1_SSE3 | LEAF1_SSSE3 | LEAF1_SSE41 | LEAF1_SSE42 | LEAF1_POPCNT | LEAF1_AVX;
// CPUID leaf 7, sub-leaf 0.
constexpr std::uint32_t LEAF7_EBX_BMI1 = 1u << 3;
constexpr std::uint32_t LEAF7_EBX_AVX2 = 1u << 5;
constexpr std::uint32_t LEAF7_EBX_BMI2 = 1u << 8;
constexpr std::uint32_t LEAF7_EBX_AVX512F = 1u << 16;
constexpr std::uint32_t LEAF7_EBX_AVX512DQ = 1u << 17;
constexpr std::uint32_t LEAF7_EBX_AVX512CD = 1u << 28;
constexpr std::uint32_t LEAF7_EBX_AVX512BW = 1u << 30;
constexpr std::uint32_t LEAF7_EBX_AVX512VL = 1u << 31;
constexpr std::uint32_t LEAF7_ECX_AVX512VBMI2 = 1u << 6;
// XCR0: bits 1 and 2 are the SSE and the AVX (256-bit) state; bits 5 to 7 the AVX-512
// opmasks, the upper halves of zmm0-15 and the whole of zmm16-31.
constexpr std::uint64_t XCR0_YMM_STATE = 0x06;
constexpr std::uint64_t XCR0_ZMM_STATE = 0xE6;

bool has(std::uint64_t word, std::uint64_t bits) {
    return (word & bits) == bits;
}

}  // namespace

ProcessorFeatures featuresOfX86(const X86Answers& answers) {
    ProcessorFeatures features;
    features.bmi1 = has(answers.leaf7Ebx, LEAF7_EBX_BMI1);
    features.bmi2 = has(answers.leaf7Ebx, LEAF7_EBX_BMI2);
    if (!has(answers.leaf1Ecx, LEAF1_OSXSAVE) || !has(answers.leaf1Ecx, LEAF1_AVX_AND_BELOW) ||
        !has(answers.xcr0, XCR0_YMM_STATE)) {
        return features;
    }
    features.avx2 = has(answers.leaf7Ebx, LEAF7_EBX_AVX2);
    if (!has(answers.xcr0, XCR0_ZMM_STATE)) {
        return features;
    }
    features.avx512f = has(answers.leaf7Ebx, LEAF7_EBX_AVX512F);
    if (!features.avx512f) {
        return features;
    }
    features.avx512cd = has(answers.leaf7Ebx, LEAF7_EBX_AVX512CD);
    features.avx512bw = has(answers.leaf7Ebx, LEAF7_EBX_AVX512BW);
    features.avx512dq = has(answers.leaf7Ebx, LEAF7_EBX_AVX512DQ);
    features.avx512vl = has(answers.leaf7Ebx, LEAF7_EBX_AVX512VL);
    features.avx512vbmi2 = has(answers.leaf7Ecx, LEAF7_ECX_AVX512VBMI2);
    return features;
}

}  // namespace vorandel
