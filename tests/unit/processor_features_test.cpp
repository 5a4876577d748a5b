// The features read from the raw answers of real processors, and the kernels offered to each:
// the dispatch is only ever run on the machine at hand, and a kernel offered to a processor
// that lacks its instructions ends every run there with SIGILL. Then the asking itself, held
// against the test's own reading of this processor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#endif

#include "cipher/kernel_table.h"
#include "cipher/processor_features.h"

namespace vorandel::test {
namespace {

// MSVC's /arch flags let it use more than the extensions they are named for, so that its
// builds ask more of a processor.
#if defined(_MSC_VER)
constexpr bool MSVC_BUILD = true;
#else
constexpr bool MSVC_BUILD = false;
#endif

constexpr std::uint32_t LEAF1_ECX_OSXSAVE = 1u << 27;
constexpr std::uint32_t LEAF7_EBX_AVX2 = 1u << 5;
constexpr std::uint32_t LEAF7_EBX_BMI1_AND_BMI2 = (1u << 3) | (1u << 8);

// XCR0 as Linux sets it: x87, SSE and AVX state; with AVX-512 the opmasks and both parts of
// the 512-bit registers; PKRU (bit 9) where the processor has protection keys.
constexpr std::uint64_t XCR0_AVX = 0x7;
constexpr std::uint64_t XCR0_AVX512 = 0xE7;
constexpr std::uint64_t XCR0_AVX512_PKRU = 0x2E7;

struct ProcessorCase {
    const char* processor;
    X86Answers answers;
    const char* features;              // as featureNames() lists them
    std::vector<BulkVariant> offered;  // by a build with every x86 kernel
};

using V = BulkVariant;

// Leaf 1 ECX, leaf 7 EBX and ECX and XCR0 of each processor, then the same answers where
// the system does not save the registers: XCR0 without the AVX or the AVX-512 state, or
// OSXSAVE clear, where XCR0 cannot be asked.
const ProcessorCase PROCESSORS[] = {
    {"Nehalem, Core i7-920: no AVX", {0x0098E3BD, 0, 0, 0}, "", {}},
    {"Sandy Bridge, Core i7-2600: AVX, no AVX2", {0x1FBAE3FF, 0, 0, XCR0_AVX}, "", {}},
    {"Haswell, Core i7-4770", {0x7FFAFBFF, 0x00002FBB, 0, XCR0_AVX}, "avx2 bmi1 bmi2", {V::Avx2}},
    {"Haswell less AVX2, as qemu's -cpu Haswell,-avx2: BMI1 and BMI2 without AVX2",
     {0x7FFAFBFF, 0x00002FBB & ~LEAF7_EBX_AVX2, 0, XCR0_AVX},
     "bmi1 bmi2",
     {}},
    {"Haswell in a virtual machine that hides BMI1 and BMI2",
     {0x7FFAFBFF, 0x00002FBB & ~LEAF7_EBX_BMI1_AND_BMI2, 0, XCR0_AVX},
     "avx2",
     MSVC_BUILD ? std::vector<V>{} : std::vector<V>{V::Avx2}},
    {"Knights Landing, Xeon Phi 7210: AVX-512F and CD without BW, DQ, VL or VBMI2",
     {0x7FF83203, 0x1C0D03A9, 0x00000001, XCR0_AVX512},
     "avx2 bmi1 bmi2 avx512f avx512cd",
     MSVC_BUILD ? std::vector<V>{V::Avx2} : std::vector<V>{V::Avx512F, V::Avx2}},
    {"Skylake-SP, Xeon Gold 6148: AVX-512 without VBMI2",
     {0x7FFEFBFF, 0xD39FFFFB, 0x00000018, XCR0_AVX512_PKRU},
     "avx2 bmi1 bmi2 avx512f avx512cd avx512bw avx512dq avx512vl",
     {V::Avx512F, V::Avx2}},
    {"Cascade Lake, Xeon Gold 6248: AVX-512 and VNNI without VBMI2",
     {0x7FFEFBFF, 0xD39FFFFB, 0x00000818, XCR0_AVX512_PKRU},
     "avx2 bmi1 bmi2 avx512f avx512cd avx512bw avx512dq avx512vl",
     {V::Avx512F, V::Avx2}},
    {"Ice Lake-SP, Xeon Platinum 8380: AVX-512 with VBMI2",
     {0x7FFEFBFF, 0xF3BFBFFF, 0x40417F5E, XCR0_AVX512_PKRU},
     "avx2 bmi1 bmi2 avx512f avx512cd avx512bw avx512dq avx512vl avx512vbmi2",
     {V::Avx512Vbmi2, V::Avx512F, V::Avx2}},
    {"Zen 4, Ryzen 9 7950X",
     {0x7EF8320B, 0xF1BF97A9, 0x00405FCE, XCR0_AVX512_PKRU},
     "avx2 bmi1 bmi2 avx512f avx512cd avx512bw avx512dq avx512vl avx512vbmi2",
     {V::Avx512Vbmi2, V::Avx512F, V::Avx2}},
    {"Zen 5, an EPYC virtual machine",
     {0xFFFA3203, 0xF1BF07AB, 0x00405FC6, XCR0_AVX512},
     "avx2 bmi1 bmi2 avx512f avx512cd avx512bw avx512dq avx512vl avx512vbmi2",
     {V::Avx512Vbmi2, V::Avx512F, V::Avx2}},

    {"Sandy Bridge, OSXSAVE clear", {0x1FBAE3FF & ~LEAF1_ECX_OSXSAVE, 0, 0, 0}, "", {}},
    {"Haswell, XCR0 with the SSE state only", {0x7FFAFBFF, 0x00002FBB, 0, 0x3}, "bmi1 bmi2", {}},
    {"Haswell, OSXSAVE clear",
     {0x7FFAFBFF & ~LEAF1_ECX_OSXSAVE, 0x00002FBB, 0, 0},
     "bmi1 bmi2",
     {}},
    {"Skylake-SP, XCR0 with the AVX state but not the AVX-512 state",
     {0x7FFEFBFF, 0xD39FFFFB, 0x00000018, XCR0_AVX},
     "avx2 bmi1 bmi2",
     {V::Avx2}},
    {"Skylake-SP, OSXSAVE clear",
     {0x7FFEFBFF & ~LEAF1_ECX_OSXSAVE, 0xD39FFFFB, 0x00000018, 0},
     "bmi1 bmi2",
     {}},
    {"Ice Lake-SP, XCR0 with the AVX state but not the AVX-512 state",
     {0x7FFEFBFF, 0xF3BFBFFF, 0x40417F5E, XCR0_AVX},
     "avx2 bmi1 bmi2",
     {V::Avx2}},
    {"Zen 4, XCR0 without the state of zmm16-31",
     {0x7EF8320B, 0xF1BF97A9, 0x00405FCE, 0x67},
     "avx2 bmi1 bmi2",
     {V::Avx2}},
    {"Zen 4, XCR0 without the opmask state",
     {0x7EF8320B, 0xF1BF97A9, 0x00405FCE, 0xC7},
     "avx2 bmi1 bmi2",
     {V::Avx2}},
    {"Zen 5, OSXSAVE clear",
     {0xFFFA3203 & ~LEAF1_ECX_OSXSAVE, 0xF1BF07AB, 0x00405FC6, 0},
     "bmi1 bmi2",
     {}},
};

std::string featureNames(const ProcessorFeatures& features) {
    const std::pair<bool, const char*> named[] = {
        {features.avx2, "avx2"},
        {features.bmi1, "bmi1"},
        {features.bmi2, "bmi2"},
        {features.avx512f, "avx512f"},
        {features.avx512cd, "avx512cd"},
        {features.avx512bw, "avx512bw"},
        {features.avx512dq, "avx512dq"},
        {features.avx512vl, "avx512vl"},
        {features.avx512vbmi2, "avx512vbmi2"},
        {features.advancedSimd, "advancedSimd"},
    };
    std::string names;
    for (const auto& [present, name] : named) {
        if (present) {
            names += names.empty() ? name : std::string(" ") + name;
        }
    }
    return names;
}

std::vector<BulkVariant> variantsOf(const std::vector<KernelCandidate>& candidates) {
    std::vector<BulkVariant> variants;
    for (const KernelCandidate& candidate : candidates) {
        variants.push_back(candidate.variant);
    }
    return variants;
}

// Of `variants`, those this build has.
std::vector<BulkVariant> builtOf(const std::vector<BulkVariant>& variants) {
    std::vector<BulkVariant> built;
    for (BulkVariant variant : variants) {
        if (rowOf(variant) != nullptr) {
            built.push_back(variant);
        }
    }
    return built;
}

std::string namesOf(const std::vector<BulkVariant>& variants) {
    std::string names;
    for (BulkVariant variant : variants) {
        names += std::string(names.empty() ? "" : " ") + nameOf(variant);
    }
    return "{" + names + "}";
}

// Runs in every build, x86 or not: on aarch64 none of these processors is offered a kernel,
// the NEON one no more than the x86 ones.
TEST(Processors, EachIsOfferedTheKernelsItsAnswersAllow) {
    for (const ProcessorCase& processor : PROCESSORS) {
        SCOPED_TRACE(processor.processor);
        const ProcessorFeatures features = featuresOfX86(processor.answers);
        EXPECT_EQ(featureNames(features), processor.features);
        EXPECT_EQ(namesOf(variantsOf(runnableKernels(features))),
                  namesOf(builtOf(processor.offered)));
    }
}

// Each bit the features are read from, with its place as the vendors document it. A
// processor that answers every bit but that one is a processor that lacks what that bit says,
// and it differs there from every bit around it: a feature read from a neighbouring bit, or
// from the same bit of another word, comes out present where it must not.
TEST(Processors, EachBitThatIsClearTakesAwayWhatItSaysAndNothingElse) {
    const std::string all =
        "avx2 bmi1 bmi2 avx512f avx512cd avx512bw avx512dq avx512vl avx512vbmi2";
    const std::string withoutAvx = "bmi1 bmi2";
    const std::string withoutAvx512 = "avx2 bmi1 bmi2";
    enum Word { LEAF1_ECX, LEAF7_EBX, LEAF7_ECX, XCR0 };
    const struct {
        const char* bit;
        Word word;
        int place;
        std::string features;
    } bits[] = {
        {"SSE3", LEAF1_ECX, 0, withoutAvx},
        {"SSSE3", LEAF1_ECX, 9, withoutAvx},
        {"SSE4.1", LEAF1_ECX, 19, withoutAvx},
        {"SSE4.2", LEAF1_ECX, 20, withoutAvx},
        {"POPCNT", LEAF1_ECX, 23, withoutAvx},
        {"OSXSAVE", LEAF1_ECX, 27, withoutAvx},
        {"AVX", LEAF1_ECX, 28, withoutAvx},
        {"BMI1", LEAF7_EBX, 3, "avx2 bmi2 avx512f avx512cd avx512bw avx512dq avx512vl avx512vbmi2"},
        {"AVX2", LEAF7_EBX, 5, "bmi1 bmi2 avx512f avx512cd avx512bw avx512dq avx512vl avx512vbmi2"},
        {"BMI2", LEAF7_EBX, 8, "avx2 bmi1 avx512f avx512cd avx512bw avx512dq avx512vl avx512vbmi2"},
        {"AVX512F", LEAF7_EBX, 16, withoutAvx512},
        {"AVX512DQ", LEAF7_EBX, 17,
         "avx2 bmi1 bmi2 avx512f avx512cd avx512bw avx512vl avx512vbmi2"},
        {"AVX512CD", LEAF7_EBX, 28,
         "avx2 bmi1 bmi2 avx512f avx512bw avx512dq avx512vl avx512vbmi2"},
        {"AVX512BW", LEAF7_EBX, 30,
         "avx2 bmi1 bmi2 avx512f avx512cd avx512dq avx512vl avx512vbmi2"},
        {"AVX512VL", LEAF7_EBX, 31,
         "avx2 bmi1 bmi2 avx512f avx512cd avx512bw avx512dq avx512vbmi2"},
        // A processor with VBMI (bit 1) and without VBMI2, as Cannon Lake is.
        {"AVX512_VBMI2", LEAF7_ECX, 6,
         "avx2 bmi1 bmi2 avx512f avx512cd avx512bw avx512dq avx512vl"},
        {"XCR0 SSE state", XCR0, 1, withoutAvx},
        {"XCR0 AVX state", XCR0, 2, withoutAvx},
        {"XCR0 opmask state", XCR0, 5, withoutAvx512},
        {"XCR0 upper halves of zmm0-15", XCR0, 6, withoutAvx512},
        {"XCR0 zmm16-31", XCR0, 7, withoutAvx512},
    };
    const X86Answers everything{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(featureNames(featuresOfX86(everything)), all);
    for (const auto& b : bits) {
        SCOPED_TRACE(b.bit);
        X86Answers answers = everything;
        const std::uint32_t cleared = ~(1u << b.place);
        switch (b.word) {
            case LEAF1_ECX:
                answers.leaf1Ecx &= cleared;
                break;
            case LEAF7_EBX:
                answers.leaf7Ebx &= cleared;
                break;
            case LEAF7_ECX:
                answers.leaf7Ecx &= cleared;
                break;
            case XCR0:
                answers.xcr0 &= cleared;
                break;
        }
        EXPECT_EQ(featureNames(featuresOfX86(answers)), b.features);
    }
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)

// The same questions in the test's own words.
X86Answers answersReadByTheTest() {
    X86Answers answers;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        answers.leaf1Ecx = ecx;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        answers.leaf7Ebx = ebx;
        answers.leaf7Ecx = ecx;
    }
    if ((answers.leaf1Ecx & LEAF1_ECX_OSXSAVE) != 0) {
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        answers.xcr0 = (std::uint64_t{high} << 32) | low;
    }
    return answers;
}

// Run natively and, in CI, on emulated processors with AVX but no AVX2, with BMI1 but no
// AVX2 and without XSAVE at all.
TEST(Processors, ThisOneIsAskedWhatTheTestReadsItself) {
    const X86Answers expected = answersReadByTheTest();
    const X86Answers asked = x86Answers();
    EXPECT_EQ(asked.leaf1Ecx, expected.leaf1Ecx);
    EXPECT_EQ(asked.leaf7Ebx, expected.leaf7Ebx);
    EXPECT_EQ(asked.leaf7Ecx, expected.leaf7Ecx);
    EXPECT_EQ(asked.xcr0, expected.xcr0);
    EXPECT_FALSE(processorFeatures().advancedSimd);
}

#elif defined(__aarch64__)

TEST(Processors, AnAarch64OneHasAdvancedSimdAndNoX86Answers) {
    EXPECT_EQ(featureNames(processorFeatures()), "advancedSimd");
}

#endif

}  // namespace
}  // namespace vorandel::test
