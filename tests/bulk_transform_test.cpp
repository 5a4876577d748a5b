// Every kernel of the bulk transform against the reference processBlock, block for block.
#include <gtest/gtest.h>

#include <random>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#endif

#include "cipher/block_bytes.h"
#include "cipher/bulk_transform.h"
#include "support/test_support.h"

namespace vorandel::test {
namespace {

constexpr int ROTATION_SUBKEYS[] = {4, 17, 30, 43, 56};

#if defined(VORANDEL_HAVE_AVX2_KERNEL)
constexpr bool AVX2_KERNEL_BUILT = true;
#else
constexpr bool AVX2_KERNEL_BUILT = false;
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

class BulkKernel : public ::testing::TestWithParam<BulkVariant> {
  protected:
    void SetUp() override {
        if (!isAvailable(GetParam())) {
            GTEST_SKIP() << "this build or processor has no such kernel";
        }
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

// Counts around every group size the kernels use (1, 2, 8, 16) and well past them.
TEST_P(BulkKernel, MatchesProcessBlockForEveryCountOfBlocks) {
    std::mt19937 random(GetParam() == BulkVariant::Portable ? 1 : 2);
    for (std::size_t count = 0; count <= 50; ++count) {
        expectSameAsReference(randomSubkeys(random), count, static_cast<std::uint32_t>(count));
    }
    for (std::size_t count : {255u, 256u, 257u, 1000u}) {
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

INSTANTIATE_TEST_SUITE_P(Variants, BulkKernel,
                         ::testing::Values(BulkVariant::Portable, BulkVariant::Avx2),
                         [](const ::testing::TestParamInfo<BulkVariant>& variant) {
                             return variant.param == BulkVariant::Portable ? "Portable" : "Avx2";
                         });

TEST(BulkTransform, AnUnavailableVariantFallsBackToThePortableOne) {
    const SubkeyTable subkeys{};
    for (BulkVariant variant : {BulkVariant::Portable, BulkVariant::Avx2}) {
        const BulkTransform transform(subkeys, ENCRYPT, variant);
        EXPECT_EQ(transform.variant(), isAvailable(variant) ? variant : BulkVariant::Portable);
    }
    EXPECT_TRUE(isAvailable(fastestVariant()));
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// Asked of the processor directly, not through the compiler's check that the dispatch uses:
// the AVX2 instructions, and an operating system that saves the 256-bit registers.
bool processorReportsAvx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0 ||
        (ecx & bit_AVX) == 0) {
        return false;
    }
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 0x6) != 0x6 || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        return false;
    }
    return (ebx & bit_AVX2) != 0;
}

// Run natively and on an emulated older processor (CI runs this suite under qemu-user as a
// processor with AVX but no AVX2): the kernel chosen is one this processor runs, and the
// fastest one it runs.
TEST(Dispatch, ChoosesTheAvx2KernelExactlyWhereTheProcessorHasAvx2) {
    const bool hasAvx2 = processorReportsAvx2();
    EXPECT_EQ(isAvailable(BulkVariant::Avx2), hasAvx2 && AVX2_KERNEL_BUILT);
    EXPECT_EQ(fastestVariant(),
              hasAvx2 && AVX2_KERNEL_BUILT ? BulkVariant::Avx2 : BulkVariant::Portable);
}
#endif

}  // namespace
}  // namespace vorandel::test
