// CPUID and XGETBV, the way each compiler lets a program ask them.
#include "processor_features.h"

#include <cstdint>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <immintrin.h>
#include <intrin.h>
#define VORANDEL_X86_MSVC 1
#elif (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define VORANDEL_X86_GNU 1
#endif

namespace vorandel {

namespace {

// The registers CPUID leaf `leaf`, sub-leaf `subleaf`, returns: eax, ebx, ecx, edx.
struct CpuidResult {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// CPUID leaf 1, ecx.
constexpr std::uint32_t LEAF1_OSXSAVE = 1u << 27;
constexpr std::uint32_t LEAF1_AVX = 1u << 28;
// CPUID leaf 7, sub-leaf 0.
constexpr std::uint32_t LEAF7_EBX_AVX2 = 1u << 5;
constexpr std::uint32_t LEAF7_EBX_AVX512F = 1u << 16;
constexpr std::uint32_t LEAF7_ECX_AVX512VBMI2 = 1u << 6;
// XCR0: the register state the operating system saves. Bits 1 and 2 are the SSE and the
// AVX (256-bit) state; bits 5 to 7 the AVX-512 opmasks, the upper halves of zmm0-15 and
// zmm16-31.
constexpr std::uint64_t XCR0_YMM_STATE = 0x06;
constexpr std::uint64_t XCR0_ZMM_STATE = 0xE6;

#if defined(VORANDEL_X86_GNU) || defined(VORANDEL_X86_MSVC)

// Empty when the processor has no such leaf.
CpuidResult cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    CpuidResult result;
#if defined(VORANDEL_X86_GNU)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(leaf, subleaf, &eax, &ebx, &ecx, &edx) != 0) {
        result = {eax, ebx, ecx, edx};
    }
#else
    int registers[4];
    __cpuid(registers, 0);
    if (static_cast<std::uint32_t>(registers[0]) >= leaf) {
        __cpuidex(registers, static_cast<int>(leaf), static_cast<int>(subleaf));
        result = {
            static_cast<std::uint32_t>(registers[0]), static_cast<std::uint32_t>(registers[1]),
            static_cast<std::uint32_t>(registers[2]), static_cast<std::uint32_t>(registers[3])};
    }
#endif
    return result;
}

// Only to be asked where CPUID reports OSXSAVE.
std::uint64_t savedRegisterState() {
#if defined(VORANDEL_X86_GNU)
    // As an instruction, so that this file needs no -mxsave.
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
#else
    return _xgetbv(0);
#endif
}

#endif

}  // namespace

ProcessorFeatures processorFeatures() {
    ProcessorFeatures features{false, false, false};
#if defined(VORANDEL_X86_GNU) || defined(VORANDEL_X86_MSVC)
    const CpuidResult leaf1 = cpuid(1, 0);
    if ((leaf1.ecx & LEAF1_OSXSAVE) == 0 || (leaf1.ecx & LEAF1_AVX) == 0) {
        return features;
    }
    const std::uint64_t saved = savedRegisterState();
    const bool savesYmm = (saved & XCR0_YMM_STATE) == XCR0_YMM_STATE;
    const bool savesZmm = (saved & XCR0_ZMM_STATE) == XCR0_ZMM_STATE;
    const CpuidResult leaf7 = cpuid(7, 0);
    features.avx2 = savesYmm && (leaf7.ebx & LEAF7_EBX_AVX2) != 0;
    features.avx512f = savesZmm && (leaf7.ebx & LEAF7_EBX_AVX512F) != 0;
    features.avx512vbmi2 = features.avx512f && (leaf7.ecx & LEAF7_ECX_AVX512VBMI2) != 0;
#endif
    return features;
}

}  // namespace vorandel
