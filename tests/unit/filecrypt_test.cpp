// File encryption and decryption through the file operations, against the reference
// transform applied block by block, and the naming and padding rules they rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "cipher/block_bytes.h"
#include "filecrypt/chunk_workers.h"
#include "filecrypt/file_operations.h"
#include "filecrypt/file_transfer.h"
#include "filecrypt/output_names.h"
#include "filecrypt/padding.h"
#include "filecrypt/progress_line.h"
#include "support/files.h"
#include "support/keys.h"

namespace vorandel::test {
namespace {

TEST(OutputNames, EncryptedNameAppendsTheSuffixToAnyName) {
    EXPECT_EQ(encryptedName("notes.txt"), "notes.txt.vorandel");
    EXPECT_EQ(encryptedName("notes"), "notes.vorandel");
    EXPECT_EQ(encryptedName("data/notes.txt"), "data/notes.txt.vorandel");
    EXPECT_EQ(encryptedName(""), ".vorandel");
}

// Only the last component of the path counts: the suffix that encryption added comes off
// again, and any other name is cut before the second dot of its own file name.
TEST(OutputNames, DecryptedNameTakesTheSuffixOffTheFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"notes.txt.vorandel", "notes.txt"},
        {"notes.vorandel", "notes"},
        {"backup.tar.gz.vorandel", "backup.tar.gz"},
        {"a.b.c.vorandel", "a.b.c"},
        {".hidden.vorandel", ".hidden"},
        {"home/.ssh/id_ed25519.pub.vorandel", "home/.ssh/id_ed25519.pub"},
        {"data.old/notes.txt.vorandel", "data.old/notes.txt"},
        {"./notes.txt.vorandel", "./notes.txt"},
        {"../notes.txt.vorandel", "../notes.txt"},
        {"dir/README.vorandel", "dir/README"},
        {"x.y/a.b/.vorandel", "izlaz.txt"},
        // Nothing before the suffix: the older rule, and too few dots for it.
        {".vorandel", "izlaz.txt"},
        {"data.old/.vorandel", "izlaz.txt"},
        // Not the suffix: cut before the second dot of the file name.
        {"a.b.c", "a.b"},
        {"data.old/a.b.c", "data.old/a.b"},
        {"x/a.b/c.d.e", "x/a.b/c.d"},
        {"x.vorandel.bak", "x.vorandel"},
        {"data.old/notes.enc", "izlaz.txt"},
        {"notes", "izlaz.txt"},
        {"", "izlaz.txt"},
        {"data.old/", "izlaz.txt"},
#if defined(_WIN32)
        // Windows ignores case, so the suffix is the suffix in any case.
        {"notes.VORANDEL", "notes"},
        {"BACKUP.TAR.GZ.Vorandel", "BACKUP.TAR.GZ"},
        {"d.x\\a.b", "izlaz.txt"},
        {"C:notes.txt.vorandel", "C:notes.txt"},
        {"C:a.b.c", "C:a.b"},
#else
        {"notes.VORANDEL", "izlaz.txt"},
        {"d.x\\a.b", "d.x\\a"},
#endif
    };
    for (const auto& [input, output] : cases) {
        EXPECT_EQ(decryptedName(input), output) << input;
    }
}

TEST(Padding, FinalBlockAndItsCheck) {
    struct Case {
        const char* name;
        std::vector<unsigned char> block;
        std::optional<std::size_t> length;
    };
    auto zeros = [](std::vector<unsigned char> head) {
        head.resize(16, 0x00);
        return head;
    };
    auto endingIn = [](unsigned char fill, unsigned char last) {
        std::vector<unsigned char> block(15, fill);
        block.push_back(last);
        return block;
    };
    const Case cases[] = {
        {"marker first", zeros({0x80}), 0},
        {"marker last", endingIn(0x41, 0x80), 15},
        {"an earlier 0x80 is data", zeros({0x80, 0x80}), 1},
        {"ends in 0x01", endingIn(0x00, 0x01), std::nullopt},
        {"data after the marker", zeros({0x41, 0x80, 0x00, 0x07}), std::nullopt},
        {"sixteen zeros", zeros({}), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unpaddedLength(c.block.data()), c.length) << c.name;
    }
    for (std::size_t used = 0; used < 16; ++used) {
        std::vector<unsigned char> block(16, 0xEE);
        padFinalBlock(block.data(), used);
        EXPECT_EQ(block[used], PADDING_MARKER);
        EXPECT_TRUE(std::all_of(block.begin() + static_cast<long>(used) + 1, block.end(),
                                [](unsigned char byte) { return byte == 0; }));
        EXPECT_EQ(unpaddedLength(block.data()), used);
    }
}

// Runs each case in a scratch folder made the current directory, so that relative names
// behave as they do for the program.
class FileOperations : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(scratch_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

    ScratchDirectory scratch_{ScratchPlace::Memory};
    std::filesystem::path previous_;
    const MasterKey key_ = {0x6513270eu, 0x269e0d37u, 0xf2a74de4u, 0x52e6b438u};

    // Encrypts plain.bin under `key` with `plan`, checks the file against the reference,
    // and decrypts it back, once as it is and once with stray bytes after the last block.
    void expectRoundTrip(const SubkeyTable& subkeys, const MasterKey& key, std::size_t length,
                         const TransferPlan& plan) {
        const std::uint32_t seed = static_cast<std::uint32_t>(length);
        const Bytes plaintext = randomBytes(length, seed);
        writeFile("plain.bin", plaintext);
        ASSERT_EQ(encryptNamedFile(subkeys, "plain.bin", plan).status, FileStatus::Done);
        const Bytes ciphertext = readFile("plain.bin.vorandel");
        EXPECT_EQ(ciphertext.size(), (length / 16 + 1) * 16);
        // Compared whole, without printing megabytes of difference.
        EXPECT_TRUE(ciphertext == encryptedFile(key, plaintext));

        std::filesystem::remove("plain.bin");
        ASSERT_EQ(decryptNamedFile(subkeys, "plain.bin.vorandel", plan).status, FileStatus::Done);
        EXPECT_TRUE(readFile("plain.bin") == plaintext);

        // Up to 15 stray bytes after the last full block change nothing.
        writeFile("plain.bin.vorandel", ciphertext + randomBytes(length % 15 + 1, 7));
        ASSERT_EQ(decryptNamedFile(subkeys, "plain.bin.vorandel", plan).status, FileStatus::Done);
        EXPECT_TRUE(readFile("plain.bin") == plaintext);
    }
};

// Lengths around a block, a piece and a chunk, and around the point where the workers'
// share ends and the single pass takes over, for plans small enough to cross every one of
// those boundaries many times.
TEST_F(FileOperations, EveryPlanGivesTheSameBytesAsTheReference) {
    const std::size_t piece = 64;
    const std::size_t chunk = 48;
    std::vector<std::size_t> lengths = {0, 1, 15, 16, 17, 31, 32, 33, 1000, 4099};
    for (std::size_t boundary : {piece, chunk, 2 * chunk + 16, 3 * chunk + 16, 7 * chunk + 16}) {
        for (std::size_t delta : {0, 1, 15, 16, 17}) {
            lengths.push_back(boundary - delta);
            lengths.push_back(boundary + delta);
        }
    }
    const MasterKey key = keyFromDigits("6513270e269e0d37f2a74de452e6b438");
    const SubkeyTable subkeys = contextFor(key).subkeys;
    for (BulkVariant variant : builtVariants()) {
        if (!isAvailable(variant)) {
            continue;
        }
        // One slot makes every worker wait for the writer; fewer slots than workers leave
        // some of them idle. Writeback ranges shorter than a chunk or a piece, waited for as
        // a tight memory limit has them, cut through both.
        const std::tuple<unsigned, unsigned, bool> shapes[] = {
            {0, 1, false}, {1, 1, false}, {2, 1, false}, {2, 2, false},
            {3, 2, false}, {5, 8, false}, {0, 1, true},  {3, 2, true}};
        for (const auto& [workers, slots, boundedCache] : shapes) {
            const TransferPlan plan{variant, piece, chunk, workers, slots, 40, boundedCache};
            for (std::size_t length : lengths) {
                SCOPED_TRACE(::testing::Message()
                             << nameOf(variant) << ", " << workers << " workers, " << slots
                             << " slots, " << (boundedCache ? "bounded" : "unbounded")
                             << " cache, length " << length);
                expectRoundTrip(subkeys, key, length, plan);
            }
        }
    }
    EXPECT_EQ(scratch_.entries(), (std::vector<std::string>{"plain.bin", "plain.bin.vorandel"}));
}

// The plan the program runs with, around its piece size and past the size it shares out.
TEST_F(FileOperations, TheMachinesPlanRoundTripsUnderRandomKeys) {
    const TransferPlan plan = TransferPlan::forThisMachine();
    const std::size_t piece = plan.singlePassPieceBytes;
    const std::size_t lengths[] = {
        0,     17,        piece - 17, piece - 16,     piece - 1,
        piece, piece + 1, piece + 16, 2 * piece + 17, 2 * plan.workerChunkBytes + 16 * 3 + 5};
    for (std::size_t length : lengths) {
        SCOPED_TRACE(length);
        const Bytes keyBytes = randomBytes(16, ~static_cast<std::uint32_t>(length));
        const MasterKey key = loadBlock(reinterpret_cast<const unsigned char*>(keyBytes.data()));
        expectRoundTrip(contextFor(key).subkeys, key, length, plan);
    }
}

// Past 2^32 blocks (64 GiB) and 2^32 chunks, where 32-bit counts of either would wrap.
TEST(SharedLeadingBytes, CountsWholeChunksShortOfTheLastBlockForAnySize) {
    const TransferPlan plan{BulkVariant::Portable, 128 * 1024, 2 * 1024 * 1024, 4, 16};
    const std::uint64_t chunk = plan.workerChunkBytes;
    const std::uint64_t twoTo32Blocks = std::uint64_t{1} << 36;
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0},
        {15, 0},
        {2 * chunk + 15, 0},
        {2 * chunk + 16, 2 * chunk},
        {3 * chunk + 15, 2 * chunk},
        {twoTo32Blocks, twoTo32Blocks - chunk},
        {twoTo32Blocks + 16, twoTo32Blocks},
        {twoTo32Blocks + 17, twoTo32Blocks},
        {(std::uint64_t{1} << 53) + 16 + 5, std::uint64_t{1} << 53},
    };
    for (const auto& [size, shared] : cases) {
        EXPECT_EQ(sharedLeadingBytes(size, plan), shared) << size;
    }
    const TransferPlan alone{BulkVariant::Portable, 128 * 1024, 2 * 1024 * 1024, 0, 16};
    EXPECT_EQ(sharedLeadingBytes(twoTo32Blocks, alone), 0u);
}

// The room a run has decides whether the output's cache is bounded: where less than 64 MiB is
// left beside the ring of chunks (two slots and one for each worker, each of 2 MiB), it is,
// and the output is written back in ranges of a quarter of what is left; with more, ranges of
// 16 MiB are only started. A quarter is never more than 16 MiB. Rooms of 16 to 96 MiB, on 15
// processors and on one, which takes fewer slots.
TEST(TransferPlans, TheOutputsCacheIsBoundedWhereLessThan64MiBIsLeftBesideTheRing) {
    constexpr std::uint64_t MIB = 1024 * 1024;
    const struct {
        std::uint64_t room;
        unsigned processors;
        bool bounded;
        std::uint64_t rangeBytes;
    } cases[] = {
        {16 * MIB, 15, true, 2 * MIB},  // 4 slots: 8 MiB left
        {24 * MIB, 15, true, 7 * MIB / 2},
        {32 * MIB, 15, true, 5 * MIB},
        {48 * MIB, 15, true, 8 * MIB},
        {64 * MIB, 15, true, 11 * MIB},          // 10 slots: 44 MiB left
        {84 * MIB - 1, 15, true, 16 * MIB - 1},  // a byte short of 64 MiB left
        {84 * MIB, 15, false, 16 * MIB},         // 64 MiB left
        {96 * MIB, 15, false, 16 * MIB},         // 76 MiB left: no quarter past 16 MiB
        {16 * MIB, 1, true, 5 * MIB / 2},        // 3 slots: 10 MiB left
        {66 * MIB, 1, true, 15 * MIB},
        {70 * MIB, 1, false, 16 * MIB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.room << " bytes of room, " << c.processors << " processors");
        const TransferPlan plan = TransferPlan::forRoom(c.room, c.processors);
        EXPECT_EQ(plan.boundsOutputCache, c.bounded);
        EXPECT_EQ(plan.writebackBytes, c.rangeBytes);
    }
}

// The single pass reads a regular file to its end; a file that ends before the size it had
// when the run began, by as little as a byte, has shrunk under the run.
TEST_F(FileOperations, AnInputShorterThanItsSizeAtTheStartIsAReadFailure) {
    writeFile("input.bin", randomBytes(1000, 5));
    const struct {
        std::optional<std::uint64_t> inputSize;
        bool failed;
    } cases[] = {{1000, false}, {std::nullopt, false}, {1001, true}, {1016, true}, {4096, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputSize ? std::to_string(*c.inputSize) : "not a regular file");
        platform::InputFile file("input.bin");
        ASSERT_TRUE(file.isOpen());
        ProgressLine progress(c.inputSize, false);
        SequentialInput input(file, "input.bin", c.inputSize, 0, progress);
        std::vector<unsigned char> buffer(4096);
        const platform::IoResult first = input.read(buffer.data(), 600);
        EXPECT_EQ(first.count, 600u);
        EXPECT_FALSE(first.failed);
        const platform::IoResult last = input.read(buffer.data(), buffer.size());
        EXPECT_EQ(last.count, 400u);
        EXPECT_EQ(last.failed, c.failed);
    }
}

// The progress line's text: percentage, bytes of the total, rate and time left, in the
// units the copy tools use; only bytes and rate when the size is not known.
TEST(ProgressLine, SaysHowFarTheRunHasComeAndHowLongIsLeft) {
    constexpr std::uint64_t MIB = 1024 * 1024;
    const struct {
        std::uint64_t done;
        std::optional<std::uint64_t> total;
        double seconds;
        std::string line;
    } cases[] = {
        {512 * MIB, 1024 * MIB, 1.0, " 50%  512.0 MiB / 1.0 GiB  512.0 MiB/s  0:01 left"},
        {1023, 4096, 2.0, " 24%  1023 B / 4.0 KiB  512 B/s  0:06 left"},
        {1024 * MIB, 1024 * MIB, 4.0, "100%  1.0 GiB / 1.0 GiB  256.0 MiB/s"},
        {MIB, std::uint64_t{4} << 40, 1.0, "  0%  1.0 MiB / 4.0 TiB  1.0 MiB/s  1165:05:03 left"},
        {5 * MIB, std::nullopt, 1.0, "5.0 MiB  5.0 MiB/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressLine::format(c.done, c.total, c.seconds), c.line);
    }
}

// A bad last block is found after the workers have written their share, and nothing of
// the output is left.
TEST_F(FileOperations, BadPaddingAfterTheSharedChunksLeavesNoOutput) {
    const MasterKey key = keyFromDigits("00112233445566778899aabbccddeeff");
    const SubkeyTable subkeys = contextFor(key).subkeys;
    const TransferPlan plan{fastestVariant(), 64, 48, 3, 2};
    const Bytes lastBlockEndingIn01 = Bytes(15, '\0') + '\x01';
    const Bytes ciphertext =
        transformWithKey(key, randomBytes(48 * 6, 9) + lastBlockEndingIn01, ENCRYPT);
    writeFile("data.bin.vorandel", ciphertext);
    writeFile("data.bin", "older");
    EXPECT_EQ(decryptNamedFile(subkeys, "data.bin.vorandel", plan).status,
              FileStatus::BadCiphertext);
    EXPECT_EQ(readFile("data.bin"), "older");
    EXPECT_EQ(scratch_.entries(), (std::vector<std::string>{"data.bin", "data.bin.vorandel"}));
}

TEST_F(FileOperations, EqualPlaintextBlocksGiveEqualCiphertextBlocks) {
    const Bytes block = randomBytes(16, 1);
    writeFile("same.bin", block + randomBytes(16 * 5, 2) + block);
    CipherContext context = contextFor(key_);
    ASSERT_EQ(context.encryptFile("same.bin"), 0);
    const Bytes ciphertext = readFile("same.bin.vorandel");
    EXPECT_EQ(ciphertext.substr(0, 16), ciphertext.substr(16 * 6, 16));
}

TEST_F(FileOperations, AFreshContextOfAnyContentsGivesTheSameFile) {
    writeFile("in.bin", randomBytes(1000, 3));
    CipherContext clean = contextFor(key_);
    ASSERT_EQ(clean.encryptFile("in.bin"), 0);
    const Bytes first = readFile("in.bin.vorandel");

    CipherContext noisy;
    std::memset(static_cast<void*>(&noisy), 0xA5, sizeof noisy);
    noisy.masterKey = key_;
    noisy.expandKey();
    ASSERT_EQ(noisy.encryptFile("in.bin"), 0);
    EXPECT_EQ(readFile("in.bin.vorandel"), first);
}

}  // namespace
}  // namespace vorandel::test
