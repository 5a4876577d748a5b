// Every kernel of the bulk transform against the reference processBlock, block for block;
// the start-up proof that keeps a kernel that differs from being used; and the dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#endif

#include "cipher/block_bytes.h"
#include "cipher/bulk_transform.h"
#include "cipher/kernel_proof.h"
#include "support/test_support.h"

namespace vorandel::test {
namespace {

constexpr int ROTATION_SUBKEYS[] = {4, 17, 30, 43, 56};

#if defined(VORANDEL_HAVE_AVX2_KERNEL)
constexpr bool AVX2_KERNEL_BUILT = true;
#else
constexpr bool AVX2_KERNEL_BUILT = false;
#endif
#if defined(VORANDEL_HAVE_AVX512F_KERNEL)
constexpr bool AVX512F_KERNEL_BUILT = true;
#else
constexpr bool AVX512F_KERNEL_BUILT = false;
#endif
#if defined(VORANDEL_HAVE_AVX512VBMI2_KERNEL)
constexpr bool AVX512VBMI2_KERNEL_BUILT = true;
#else
constexpr bool AVX512VBMI2_KERNEL_BUILT = false;
#endif

SubkeyTable randomSubkeys(std::mt19937& random) {
    SubkeyTable table{};
    for (std::uint32_t& subkey : table) {
        subkey = static_cast<std::uint32_t>(random());
    }
    return table;
}

// Runs the kernel on the blocks placed `offset` bytes into a buffer with guard bytes around
// them, checks the guards, and returns the blocks.
Bytes bulkTransform(const BulkTransform& transform, const Bytes& blocks, std::size_t offset) {
    const Bytes guard(offset + 16, '\x5A');
    Bytes buffer = guard.substr(0, offset) + blocks + guard;
    transform.processBlocks(reinterpret_cast<unsigned char*>(buffer.data() + offset),
                            blocks.size() / BLOCK_BYTES);
    EXPECT_EQ(buffer.substr(0, offset), guard.substr(0, offset)) << "wrote before the blocks";
    EXPECT_EQ(buffer.substr(offset + blocks.size()), guard) << "wrote after the blocks";
    return buffer.substr(offset, blocks.size());
}

// Asked of the processor in the test's own words: each kernel's instructions, and an
// operating system that saves the registers the kernel uses. Fastest first.
std::vector<BulkVariant> variantsTheProcessorReports() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0 ||
        (ecx & bit_AVX) == 0) {
        return {BulkVariant::Portable};
    }
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        return {BulkVariant::Portable};
    }
    const bool ymmSaved = (xcr0 & 0x6) == 0x6;
    const bool zmmSaved = (xcr0 & 0xE6) == 0xE6;
    std::vector<BulkVariant> reported;
    if (zmmSaved && (ebx & bit_AVX512F) != 0 && (ecx & bit_AVX512VBMI2) != 0) {
        reported.push_back(BulkVariant::Avx512Vbmi2);
    }
    if (zmmSaved && (ebx & bit_AVX512F) != 0) {
        reported.push_back(BulkVariant::Avx512F);
    }
    if (ymmSaved && (ebx & bit_AVX2) != 0) {
        reported.push_back(BulkVariant::Avx2);
    }
    reported.push_back(BulkVariant::Portable);
    return reported;
#else
    return {BulkVariant::Portable};
#endif
}

bool builtInto(BulkVariant variant) {
    switch (variant) {
        case BulkVariant::Portable:
            return true;
        case BulkVariant::Avx2:
            return AVX2_KERNEL_BUILT;
        case BulkVariant::Avx512F:
            return AVX512F_KERNEL_BUILT;
        case BulkVariant::Avx512Vbmi2:
            return AVX512VBMI2_KERNEL_BUILT;
    }
    return false;
}

bool processorReports(BulkVariant variant) {
    const std::vector<BulkVariant> reported = variantsTheProcessorReports();
    return std::find(reported.begin(), reported.end(), variant) != reported.end();
}

class BulkKernel : public ::testing::TestWithParam<BulkVariant> {
  protected:
    void SetUp() override {
        const BulkVariant variant = GetParam();
        if (isAvailable(variant)) {
            return;
        }
        if (!builtInto(variant)) {
            GTEST_SKIP()
                << nameOf(variant)
                << " is not in this build: not an x86 one, or its compiler lacks the flags";
        }
        if (!processorReports(variant)) {
            GTEST_SKIP()
                << "this processor has no " << nameOf(variant)
                << ", or its system does not save the registers (emulators such as qemu-user "
                   "and valgrind offer no AVX-512)";
        }
        FAIL() << nameOf(variant) << " runs on this processor but failed the start-up proof";
    }

    void expectSameAsReference(const SubkeyTable& subkeys, std::size_t blockCount,
                               std::uint32_t seed, std::size_t offset = 0) {
        const Bytes blocks = randomBytes(blockCount * BLOCK_BYTES, seed);
        for (Direction direction : {ENCRYPT, DECRYPT}) {
            const BulkTransform transform(subkeys, direction, GetParam());
            ASSERT_EQ(transform.variant(), GetParam());
            EXPECT_EQ(bulkTransform(transform, blocks, offset),
                      transformWithSubkeys(subkeys, blocks, direction))
                << blockCount << " blocks, direction " << direction << ", seed " << seed;
        }
    }
};

// Counts around every group the kernels take (3 blocks, lane sets of 8 or 16, and 4 or 5
// lane sets side by side) and well past them.
TEST_P(BulkKernel, MatchesProcessBlockForEveryCountOfBlocks) {
    std::mt19937 random(static_cast<std::uint32_t>(GetParam()) + 1);
    for (std::size_t count = 0; count <= 50; ++count) {
        expectSameAsReference(randomSubkeys(random), count, static_cast<std::uint32_t>(count));
    }
    for (std::size_t count :
         {63u, 64u, 65u, 79u, 80u, 81u, 95u, 96u, 97u, 255u, 256u, 257u, 1000u}) {
        expectSameAsReference(randomSubkeys(random), count, static_cast<std::uint32_t>(count));
    }
}

TEST_P(BulkKernel, MatchesProcessBlockForExpandedKeys) {
    for (const char* digits :
         {"00000000000000000000000000000000", "ffffffffffffffffffffffffffffffff",
          "0123456789abcdef0123456789abcdef"}) {
        expectSameAsReference(contextFor(keyFromDigits(digits)).subkeys, 40, 7);
    }
}

// Rotation subkeys whose low 7 bits are 0, a whole number of words, or one bit off either.
TEST_P(BulkKernel, MatchesProcessBlockAtEveryRotationEdge) {
    std::mt19937 random(3);
    const std::uint32_t edges[] = {0, 1, 31, 32, 64, 96, 127};
    for (std::size_t first = 0; first < std::size(edges); ++first) {
        SubkeyTable subkeys = randomSubkeys(random);
        for (std::size_t i = 0; i < std::size(ROTATION_SUBKEYS); ++i) {
            const std::uint32_t edge = edges[(first + i) % std::size(edges)];
            std::uint32_t& subkey = subkeys[static_cast<std::size_t>(ROTATION_SUBKEYS[i])];
            subkey = (subkey & ~0x7Fu) | edge;
        }
        expectSameAsReference(subkeys, 37, static_cast<std::uint32_t>(first));
    }
}

TEST_P(BulkKernel, WorksOnBlocksAtAnyAlignment) {
    std::mt19937 random(4);
    const SubkeyTable subkeys = randomSubkeys(random);
    for (std::size_t offset = 1; offset < 32; offset += 5) {
        expectSameAsReference(subkeys, 35, static_cast<std::uint32_t>(offset), offset);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, BulkKernel, ::testing::ValuesIn(FASTEST_FIRST),
                         [](const ::testing::TestParamInfo<BulkVariant>& variant) {
                             return std::string(nameOf(variant.param));
                         });

TEST(BulkTransform, AnUnavailableVariantFallsBackToThePortableOne) {
    const SubkeyTable subkeys{};
    for (BulkVariant variant : FASTEST_FIRST) {
        const BulkTransform transform(subkeys, ENCRYPT, variant);
        EXPECT_EQ(transform.variant(), isAvailable(variant) ? variant : BulkVariant::Portable);
    }
    EXPECT_TRUE(isAvailable(fastestVariant()));
}

// Fakes for the start-up proof: each is the portable kernel made wrong in one place only.
// The state rotation at which the first one goes wrong, set before it runs.
std::uint32_t faultyStateRotation = 0;

void wrongAtOneStateRotation(const BulkSchedule& schedule, unsigned char* bytes,
                             std::size_t blockCount) {
    kernels::processBlocksPortable(schedule, bytes, blockCount);
    for (std::uint32_t bits : schedule.rotationBits) {
        if (bits == faultyStateRotation && blockCount > 0) {
            bytes[0] ^= 1;
        }
    }
}

// Leaves the blocks past the last whole sixteen as they were.
void wrongOnTheLastBlocks(const BulkSchedule& schedule, unsigned char* bytes,
                          std::size_t blockCount) {
    kernels::processBlocksPortable(schedule, bytes, blockCount - blockCount % 16);
}

// Goes wrong only past 96 blocks, more than the widest group any kernel takes at once.
void wrongPastTheWidestGroup(const BulkSchedule& schedule, unsigned char* bytes,
                             std::size_t blockCount) {
    kernels::processBlocksPortable(schedule, bytes, blockCount);
    if (blockCount > 6 * 16) {
        bytes[6 * 16 * BLOCK_BYTES] ^= 0x80;
    }
}

TEST(KernelProof, AKernelThatDiffersAnywhereIsPassedOverForTheNextOneDown) {
    const std::vector<BulkVariant> portableOnly = {BulkVariant::Portable};
    EXPECT_EQ(provenVariants({}), portableOnly);
    const std::vector<BulkVariant> fromAvx2 = {BulkVariant::Avx2, BulkVariant::Portable};
    EXPECT_EQ(provenVariants({{BulkVariant::Avx512Vbmi2, wrongPastTheWidestGroup},
                              {BulkVariant::Avx512F, wrongOnTheLastBlocks},
                              {BulkVariant::Avx2, kernels::processBlocksPortable}}),
              fromAvx2);
    for (faultyStateRotation = 0; faultyStateRotation <= 127; ++faultyStateRotation) {
        EXPECT_EQ(provenVariants({{BulkVariant::Avx2, wrongAtOneStateRotation}}), portableOnly)
            << "a kernel wrong only at a state rotation by " << faultyStateRotation << " bits";
    }
}

// Run natively and on an emulated older processor (CI runs this suite under qemu-user as a
// processor with AVX but no AVX2): the kernels offered are those of this build that the
// processor runs, every one of them having passed the start-up proof, and the fastest of
// them is chosen.
TEST(Dispatch, OffersExactlyTheKernelsTheProcessorRunsAndChoosesTheFastest) {
    std::vector<BulkVariant> expected;
    for (BulkVariant variant : variantsTheProcessorReports()) {
        if (builtInto(variant)) {
            expected.push_back(variant);
        }
    }
    for (BulkVariant variant : FASTEST_FIRST) {
        const bool reported =
            std::find(expected.begin(), expected.end(), variant) != expected.end();
        EXPECT_EQ(isAvailable(variant), reported) << nameOf(variant);
    }
    EXPECT_EQ(fastestVariant(), expected.front());
}

}  // namespace
}  // namespace vorandel::test
