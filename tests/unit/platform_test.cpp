// The platform layer's positional reads and writes, at offsets past 32 bits, on sparse files
// that take no room on the disk.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/files.h"

namespace vorandel::test {
namespace {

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
