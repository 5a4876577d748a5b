// Files past 4 GiB through the real code, the workers' path and the single pass alike, on every
// system (vorandel.exe under wine too, where the offsets go through OVERLAPPED): an
// offset, size or count that lost its high bits would read or write the chunks after 2^32
// in the wrong place. The inputs are sparse and hold a distinct marker block every 64 MiB
// and on each side of every chunk boundary after 2^32, so that a block out of place shows
// where it lands; each output takes a little over 4 GiB of disk while the test runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "filecrypt/file_operations.h"
#include "support/files.h"
#include "support/keys.h"
#include "support/program_runs.h"
#include "support/run_program.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MIB = 1024 * 1024;
constexpr std::uint64_t GIB_4 = std::uint64_t{1} << 32;
constexpr std::uint64_t CHUNK_BYTES = 2 * MIB;
// Two chunks after 2^32 go to the workers, and 17 bytes after them to the single pass.
constexpr std::uint64_t PLAINTEXT_BYTES = GIB_4 + 2 * CHUNK_BYTES + 17;
constexpr std::uint64_t CIPHERTEXT_BYTES = (PLAINTEXT_BYTES / 16 + 1) * 16;
constexpr std::uint64_t FREE_SPACE_NEEDED = 6 * 1024 * MIB;
// The plaintext's last byte, padded.
const Bytes FINAL_BLOCK = "\x5a\x80" + Bytes(14, '\0');

// The offsets of the marker blocks, each with its 16 bytes.
std::map<std::uint64_t, Bytes> markerBlocks(std::uint64_t fileBytes) {
    std::map<std::uint64_t, Bytes> markers;
    std::uint32_t seed = 1;
    auto mark = [&](std::uint64_t offset) { markers[offset] = randomBytes(16, seed++); };
    for (std::uint64_t offset = 0; offset + 16 <= fileBytes; offset += 64 * MIB) {
        mark(offset);
    }
    for (std::uint64_t boundary = GIB_4 - CHUNK_BYTES; boundary < fileBytes;
         boundary += CHUNK_BYTES) {
        mark(boundary - 16);
        if (boundary + 16 <= fileBytes) {
            mark(boundary);
        }
    }
    mark(fileBytes / 16 * 16 - 16);
    return markers;
}

// A file of `size` bytes with these blocks in it and zeros everywhere else: sparse where the
// file system allows, as Linux's do (and wine's, on them).
void writeSparseFile(const fs::path& path, std::uint64_t size,
                     const std::map<std::uint64_t, Bytes>& blocks) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(path, size);
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [offset, bytes] : blocks) {
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(file.good()) << path;
}

Bytes readAt(const fs::path& path, std::uint64_t offset, std::size_t size) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    Bytes bytes(size, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

class LargeOffsets : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fs::space(dir_.path()).available < FREE_SPACE_NEEDED) {
            GTEST_SKIP() << "needs 6 GiB of free disk under " << dir_.path();
        }
        writeKeyFile(dir_ / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
    }

    Bytes encrypt(const Bytes& block) const { return transformWithKey(key_, block, ENCRYPT); }
    Bytes decrypt(const Bytes& block) const { return transformWithKey(key_, block, DECRYPT); }

    // The plaintext input, and the checks of the ciphertext made of it.
    void writePlaintext(const fs::path& path) {
        std::map<std::uint64_t, Bytes> blocks = markerBlocks(PLAINTEXT_BYTES);
        blocks[PLAINTEXT_BYTES - 1] = "\x5a";
        writeSparseFile(path, PLAINTEXT_BYTES, blocks);
    }
    void expectCiphertext(const fs::path& path) {
        ASSERT_EQ(fs::file_size(path), CIPHERTEXT_BYTES);
        const Bytes zeros(16, '\0');
        const std::map<std::uint64_t, Bytes> markers = markerBlocks(PLAINTEXT_BYTES);
        for (const auto& [offset, marker] : markers) {
            EXPECT_TRUE(readAt(path, offset, 16) == encrypt(marker)) << "marker at " << offset;
            if (markers.count(offset + 16) == 0 && offset + 32 <= PLAINTEXT_BYTES - 1) {
                EXPECT_TRUE(readAt(path, offset + 16, 16) == encrypt(zeros)) << offset + 16;
            }
        }
        EXPECT_TRUE(readAt(path, CIPHERTEXT_BYTES - 16, 16) == encrypt(FINAL_BLOCK));
    }

    // The ciphertext input: the encrypted markers, D(0) everywhere else, and a final block
    // that holds one byte; and the checks of the plaintext made of it.
    void writeCiphertext(const fs::path& path) {
        std::map<std::uint64_t, Bytes> blocks;
        for (const auto& [offset, marker] : markerBlocks(PLAINTEXT_BYTES)) {
            blocks[offset] = encrypt(marker);
        }
        blocks[CIPHERTEXT_BYTES - 16] = encrypt(FINAL_BLOCK);
        writeSparseFile(path, CIPHERTEXT_BYTES, blocks);
    }
    void expectPlaintext(const fs::path& path) {
        ASSERT_EQ(fs::file_size(path), CIPHERTEXT_BYTES - 15);
        const Bytes zerosDecrypted = decrypt(Bytes(16, '\0'));
        const std::map<std::uint64_t, Bytes> markers = markerBlocks(PLAINTEXT_BYTES);
        for (const auto& [offset, marker] : markers) {
            EXPECT_TRUE(readAt(path, offset, 16) == marker) << "marker at " << offset;
            if (markers.count(offset + 16) == 0 && offset + 32 <= CIPHERTEXT_BYTES - 16) {
                EXPECT_TRUE(readAt(path, offset + 16, 16) == zerosDecrypted) << offset + 16;
            }
        }
        EXPECT_EQ(readAt(path, CIPHERTEXT_BYTES - 16, 16), "\x5a");
    }

    ScratchDirectory dir_;
    const MasterKey key_ = keyFromDigits(KEY_DIGITS);
};

// The program as it runs, sharing the chunks out among workers where it has processors.
TEST_F(LargeOffsets, TheProgramPlacesEveryChunkPast4GiB) {
    writePlaintext(dir_ / "big.bin");
    RunResult result = runVorandel(dir_.path(), {"-crypt", "big.bin"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    fs::remove(dir_ / "big.bin");
    expectCiphertext(dir_ / "big.bin.vorandel");
    fs::remove(dir_ / "big.bin.vorandel");

    writeCiphertext(dir_ / "big.x.vorandel");
    result = runVorandel(dir_.path(), {"-decrypt", "big.x.vorandel"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    fs::remove(dir_ / "big.x.vorandel");
    expectPlaintext(dir_ / "big.x");
}

// One thread, one pass from the start: its positions and counts past 2^32.
TEST_F(LargeOffsets, TheSinglePassKeepsCountingPast4GiB) {
#if defined(VORANDEL_SANITIZED)
    GTEST_SKIP() << "4 GiB through a sanitized kernel on one thread takes minutes; the other "
                    "builds run it";
#endif
    const TransferPlan onePass{fastestVariant(), 128 * 1024, CHUNK_BYTES, 0, 1};
    const SubkeyTable subkeys = contextFor(key_).subkeys;
    const fs::path plaintext = dir_ / "one.bin";
    writePlaintext(plaintext);
    ASSERT_EQ(encryptNamedFile(subkeys, plaintext.u8string().c_str(), onePass).status,
              FileStatus::Done);
    fs::remove(plaintext);
    expectCiphertext(dir_ / "one.bin.vorandel");
    fs::remove(dir_ / "one.bin.vorandel");

    const fs::path ciphertext = dir_ / "one.x.vorandel";
    writeCiphertext(ciphertext);
    ASSERT_EQ(decryptNamedFile(subkeys, ciphertext.u8string().c_str(), onePass).status,
              FileStatus::Done);
    fs::remove(ciphertext);
    expectPlaintext(dir_ / "one.x");
}

}  // namespace
}  // namespace vorandel::test
