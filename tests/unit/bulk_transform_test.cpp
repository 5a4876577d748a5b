// Every kernel of the bulk transform against the reference processBlock, block for block;
// the start-up proof that keeps a kernel that differs from being used; and the dispatch.
// Which kernels each processor is offered: processor_features_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cipher/block_bytes.h"
#include "cipher/bulk_transform.h"
#include "cipher/kernel_proof.h"
#include "cipher/kernel_table.h"
#include "support/files.h"
#include "support/keys.h"

namespace vorandel {

// Names a kernel's row, and a variant, in the tests' names and messages.
void PrintTo(const KernelRow& row, std::ostream* out) {
    *out << row.name;
}

void PrintTo(BulkVariant variant, std::ostream* out) {
    *out << nameOf(variant);
}

namespace test {
namespace {

constexpr int ROTATION_SUBKEYS[] = {4, 17, 30, 43, 56};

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

// Every kernel of the build, from its row of the kernel table.
class BulkKernel : public ::testing::TestWithParam<KernelRow> {
  protected:
    void SetUp() override {
        const KernelRow& row = GetParam();
        if (isAvailable(row.variant)) {
            return;
        }
        if (!row.runsOn(processorFeatures())) {
            GTEST_SKIP() << "this processor does not run " << row.name
                         << ", or its system does not save the registers (emulators such as "
                            "qemu-user and valgrind offer no AVX-512)";
        }
        FAIL() << row.name << " runs on this processor but failed the start-up proof";
    }

    void expectSameAsReference(const SubkeyTable& subkeys, std::size_t blockCount,
                               std::uint32_t seed, std::size_t offset = 0) {
        const Bytes blocks = randomBytes(blockCount * BLOCK_BYTES, seed);
        for (Direction direction : {ENCRYPT, DECRYPT}) {
            const BulkTransform transform(subkeys, direction, GetParam().variant);
            ASSERT_EQ(transform.variant(), GetParam().variant);
            EXPECT_EQ(bulkTransform(transform, blocks, offset),
                      transformWithSubkeys(subkeys, blocks, direction))
                << blockCount << " blocks, direction " << direction << ", seed " << seed;
        }
    }
};

// Counts around every group the kernels take (3 blocks, lane sets of 8 or 16, and 4 or 5
// lane sets side by side) and well past them.
TEST_P(BulkKernel, MatchesProcessBlockForEveryCountOfBlocks) {
    std::mt19937 random(static_cast<std::uint32_t>(GetParam().variant) + 1);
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

INSTANTIATE_TEST_SUITE_P(Variants, BulkKernel, ::testing::ValuesIn(kernelTable()),
                         [](const ::testing::TestParamInfo<KernelRow>& row) {
                             return std::string(row.param.name);
                         });

// Every variant, those this build lacks among them: the x86 ones in an aarch64 build, the
// NEON one in an x86 build.
TEST(BulkTransform, AnUnavailableVariantFallsBackToThePortableOne) {
    const SubkeyTable subkeys{};
    for (BulkVariant variant : {BulkVariant::Avx512Vbmi2, BulkVariant::Avx512F, BulkVariant::Avx2,
                                BulkVariant::Neon, BulkVariant::Portable}) {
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

// Run natively and on emulated processors (CI runs this suite under qemu-user as x86
// processors without AVX2, and as aarch64): the kernels offered are those of this build that
// the processor runs, every one of them having passed the start-up proof, and the fastest of
// them is chosen; on aarch64, the NEON one.
TEST(Dispatch, OffersExactlyTheKernelsTheProcessorRunsAndChoosesTheFastest) {
    const ProcessorFeatures processor = processorFeatures();
    std::vector<BulkVariant> expected;
    for (const KernelRow& row : kernelTable()) {
        const bool runs = row.runsOn(processor);
        EXPECT_EQ(isAvailable(row.variant), runs) << row.name;
        if (runs) {
            expected.push_back(row.variant);
        }
    }
    EXPECT_EQ(fastestVariant(), expected.front());
#if defined(__aarch64__) || defined(_M_ARM64)
    EXPECT_EQ(fastestVariant(), BulkVariant::Neon);
#endif
}

}  // namespace
}  // namespace test
}  // namespace vorandel
