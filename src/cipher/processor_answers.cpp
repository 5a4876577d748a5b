// Asking this processor: CPUID and XGETBV on x86, the way each compiler lets a program ask
// them; nothing to ask on aarch64, whose Advanced SIMD every processor has.
#include "processor_features.h"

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

#if defined(VORANDEL_X86_GNU) || defined(VORANDEL_X86_MSVC)

// The registers CPUID leaf `leaf`, sub-leaf `subleaf`, returns: eax, ebx, ecx, edx.
struct CpuidResult {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// Empty when the processor has no such leaf: asked past its last leaf, a processor may
// answer with another leaf's words.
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

// Only to be asked where CPUID reports OSXSAVE: elsewhere XGETBV is an illegal instruction.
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

X86Answers x86Answers() {
    X86Answers answers;
#if defined(VORANDEL_X86_GNU) || defined(VORANDEL_X86_MSVC)
    answers.leaf1Ecx = cpuid(1, 0).ecx;
    const CpuidResult leaf7 = cpuid(7, 0);
    answers.leaf7Ebx = leaf7.ebx;
    answers.leaf7Ecx = leaf7.ecx;
    if ((answers.leaf1Ecx & LEAF1_OSXSAVE) != 0) {
        answers.xcr0 = savedRegisterState();
    }
#endif
    return answers;
}

ProcessorFeatures processorFeatures() {
    ProcessorFeatures features = featuresOfX86(x86Answers());
#if defined(__aarch64__) || defined(_M_ARM64)
    features.advancedSimd = true;
#endif
    return features;
}

}  // namespace vorandel
