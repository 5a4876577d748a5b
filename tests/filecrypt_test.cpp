// File encryption and decryption through the file operations, against the reference
// transform applied block by block, and the naming and padding rules they rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cipher/block_bytes.h"
#include "filecrypt/file_transfer.h"
#include "filecrypt/output_names.h"
#include "filecrypt/padding.h"
#include "support/test_support.h"

namespace vorandel::test {
namespace {

// The suffix goes on whatever the name already holds, so the two naming rules are not inverses.
// "notes" becomes "notes.vorandel", which has a single dot and therefore decrypts to "izlaz.txt",
// as the next test shows.
TEST(OutputNames, EncryptedNameAppendsTheSuffixToAnyName) {
    EXPECT_EQ(encryptedName("notes.txt"), "notes.txt.vorandel");
    EXPECT_EQ(encryptedName("notes"), "notes.vorandel");
    EXPECT_EQ(encryptedName("data/notes.txt"), "data/notes.txt.vorandel");
    EXPECT_EQ(encryptedName(""), ".vorandel");
}

// Dots are counted from the start of the whole string, folders included. In
// "data.old/notes.txt.vorandel" the second dot is the one before "txt", which leaves
// "data.old/notes"; in "../notes.txt.vorandel" it is the second character, which leaves ".". With
// fewer than two dots the result is the fixed "izlaz.txt", and the folder is dropped too.
TEST(OutputNames, DecryptedNameCutsBeforeTheSecondDotOfTheWholeName) {
    const std::pair<const char*, const char*> cases[] = {
        {"notes.txt.vorandel", "notes.txt"},
        {"a.b.c.vorandel", "a.b"},
        {"notes.vorandel", "izlaz.txt"},
        {"notes", "izlaz.txt"},
        {"", "izlaz.txt"},
        {"data/notes.txt.vorandel", "data/notes.txt"},
        {"data.old/notes.txt.vorandel", "data.old/notes"},
        {"./notes.txt.vorandel", "./notes"},
        {"../notes.txt.vorandel", "."},
        {".hidden.vorandel", ".hidden"},
        {"dir/notes.vorandel", "izlaz.txt"},
    };
    for (const auto& [input, output] : cases) {
        EXPECT_EQ(decryptedName(input), output) << input;
    }
}

// The last non-zero byte decides: if it is 0x80, its index is the data length, otherwise the block
// is rejected. For 0x80 0x80 followed by zeros that index is 1, so the first 0x80 counts as data.
TEST(Padding, FinalBlockAndItsCheck) {
    struct Case {
        const char* name;
        std::vector<unsigned char> block;
        // Empty when the block must be rejected, which differs from a valid length of 0.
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
    // The marker needs a byte of its own, so at most 15 bytes can be in use. The block starts as
    // 0xEE, so a byte that the padding failed to clear would show.
    for (std::size_t used = 0; used < 16; ++used) {
        std::vector<unsigned char> block(16, 0xEE);
        padFinalBlock(block.data(), used);
        EXPECT_EQ(block[used], PADDING_MARKER);
        // With 15 bytes used this range is empty and the check holds trivially.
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

    ScratchDirectory scratch_;
    std::filesystem::path previous_;
    const MasterKey key_ = {0x6513270eu, 0x269e0d37u, 0xf2a74de4u, 0x52e6b438u};
};

TEST_F(FileOperations, RoundTripsEveryLengthAroundBlocksAndChunks) {
    const std::size_t chunk = CHUNK_BYTES;
    // Padding adds 1 to 16 bytes, so where a chunk is a multiple of 16, both chunk - 16 and chunk
    // - 1 pad to exactly one chunk, while chunk itself spills one block into the next.
    const std::size_t lengths[] = {0,
                                   1,
                                   15,
                                   16,
                                   17,
                                   31,
                                   32,
                                   33,
                                   chunk - 17,
                                   chunk - 16,
                                   chunk - 1,
                                   chunk,
                                   chunk + 1,
                                   chunk + 15,
                                   chunk + 16,
                                   2 * chunk,
                                   2 * chunk + 17,
                                   3 * chunk - 16};
    for (std::size_t length : lengths) {
        SCOPED_TRACE(length);
        // Seeding from the length makes a failing case repeatable; the key uses the inverted seed
        // to differ from the plaintext's.
        const std::uint32_t seed = static_cast<std::uint32_t>(length);
        const Bytes plaintext = randomBytes(length, seed);
        writeFile("plain.bin", plaintext);
        const Bytes keyBytes = randomBytes(16, ~seed);
        const MasterKey key = loadBlock(reinterpret_cast<const unsigned char*>(keyBytes.data()));

        CipherContext context = contextFor(key);
        ASSERT_EQ(context.encryptFile("plain.bin"), 0);
        const Bytes ciphertext = readFile("plain.bin.vorandel");
        // A full last block still gains a block of padding: 15 bytes give 16, 16 give 32.
        EXPECT_EQ(ciphertext.size(), (length / 16 + 1) * 16);
        EXPECT_EQ(ciphertext, encryptedFile(key, plaintext));

        // Without this, the comparison below could pass on the original file.
        std::filesystem::remove("plain.bin");
        ASSERT_EQ(context.decryptFile("plain.bin.vorandel"), 0);
        EXPECT_EQ(readFile("plain.bin"), plaintext);

        // Up to 15 stray bytes after the last full block change nothing.
        writeFile("plain.bin.vorandel", ciphertext + randomBytes(length % 15 + 1, 7));
        // The stray count is length % 15 + 1, so it stays within 1 to 15 and never forms a full
        // block.
        ASSERT_EQ(context.decryptFile("plain.bin.vorandel"), 0);
        EXPECT_EQ(readFile("plain.bin"), plaintext);
    }
    EXPECT_EQ(scratch_.entries(), (std::vector<std::string>{"plain.bin", "plain.bin.vorandel"}));
}

TEST_F(FileOperations, EqualPlaintextBlocksGiveEqualCiphertextBlocks) {
    const Bytes block = randomBytes(16, 1);
    writeFile("same.bin", block + randomBytes(16 * 5, 2) + block);
    CipherContext context = contextFor(key_);
    ASSERT_EQ(context.encryptFile("same.bin"), 0);
    const Bytes ciphertext = readFile("same.bin.vorandel");
    // The input is seven blocks, and the repeated one sits at index 0 and index 6.
    EXPECT_EQ(ciphertext.substr(0, 16), ciphertext.substr(16 * 6, 16));
}

TEST_F(FileOperations, AFreshContextOfAnyContentsGivesTheSameFile) {
    writeFile("in.bin", randomBytes(1000, 3));
    CipherContext clean = contextFor(key_);
    ASSERT_EQ(clean.encryptFile("in.bin"), 0);
    const Bytes first = readFile("in.bin.vorandel");

    CipherContext noisy;
    // This must come before the key is set, since it overwrites the whole object.
    std::memset(static_cast<void*>(&noisy), 0xA5, sizeof noisy);
    noisy.masterKey = key_;
    // The subkeys have to be derived again after the key changes, as the fill overwrote them.
    noisy.expandKey();
    ASSERT_EQ(noisy.encryptFile("in.bin"), 0);
    EXPECT_EQ(readFile("in.bin.vorandel"), first);
}

}  // namespace
}  // namespace vorandel::test
