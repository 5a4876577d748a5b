// The platform layer's positional reads and writes, at offsets past 32 bits, on sparse files
// that take no room on the disk; and the random source, which fills a buffer in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "output/replacing_output.h"
#include "platform/platform.h"
#include "platform/random.h"
#include "support/files.h"

namespace vorandel::test {
namespace {

// getentropy, on the other-POSIX side, takes at most 256 bytes a call, and getrandom may give
// fewer than asked: every piece of a larger buffer, the last short one too, must be filled. A
// block of 16 bytes left as it was (zero) is one that no piece reached; a random one is zero
// with a chance of 2^-128.
TEST(RandomSource, FillsEveryPieceOfABufferLargerThanOneCallTakes) {
    for (const std::size_t size : {std::size_t{16}, std::size_t{256}, std::size_t{4096 + 16}}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> buffer(size, 0);
        ASSERT_TRUE(platform::fillRandom(buffer.data(), buffer.size()));
        for (std::size_t block = 0; block < size; block += 16) {
            const auto start = buffer.begin() + static_cast<std::ptrdiff_t>(block);
            EXPECT_TRUE(
                std::any_of(start, start + 16, [](unsigned char byte) { return byte != 0; }))
                << "the 16 bytes from " << block << " were not filled";
        }
    }
}

constexpr std::uint64_t PAST_4_GIB = (std::uint64_t{1} << 32) + 12345;

TEST(PositionalFiles, ReadAndWriteAtOffsetsPast4GiB) {
    ScratchDirectory dir;
    const std::string target = (dir / "sparse.bin").string();
    const Bytes marker = "a marker past four gibibytes";
    {
        platform::ReplacingOutput output(target.c_str(), platform::OWNER_ONLY);
        ASSERT_TRUE(output.isOpen());
        ASSERT_TRUE(output.writeAt(reinterpret_cast<const unsigned char*>(marker.data()),
                                   marker.size(), PAST_4_GIB));
        ASSERT_EQ(output.commit(), platform::CommitResult::Done);
    }
    EXPECT_EQ(std::filesystem::file_size(target), PAST_4_GIB + marker.size());

    platform::InputFile input(target.c_str());
    ASSERT_TRUE(input.isOpen());
    EXPECT_EQ(input.size(), PAST_4_GIB + marker.size());
    Bytes read(marker.size() + 10, '\0');
    const platform::IoResult result =
        input.readAt(reinterpret_cast<unsigned char*>(read.data()), read.size(), PAST_4_GIB);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.count, marker.size());
    EXPECT_EQ(read.substr(0, marker.size()), marker);

    // The sequential read goes on from where seekTo put it.
    ASSERT_TRUE(input.seekTo(PAST_4_GIB - 4));
    Bytes around(8, '\x7f');
    input.read(reinterpret_cast<unsigned char*>(around.data()), around.size());
    EXPECT_EQ(around, Bytes(4, '\0') + marker.substr(0, 4));
}

TEST(PositionalFiles, OnlyRegularFilesHaveASize) {
    platform::InputFile devNull("/dev/null");
    ASSERT_TRUE(devNull.isOpen());
    EXPECT_EQ(devNull.size(), std::nullopt);
    EXPECT_GE(platform::usableProcessorCount(), 1u);
}

}  // namespace
}  // namespace vorandel::test
