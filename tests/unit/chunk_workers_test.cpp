// The worker threads that share out a large file's leading chunks, run in the test process on
// a real file: whatever they meet, they report what a single pass would have met first.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "filecrypt/chunk_workers.h"
#include "output/replacing_output.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/keys.h"

namespace vorandel::test {
namespace {

// While it lives, files of this process cannot grow past `bytes`: a write past that fails
// (SIGXFSZ is ignored, as the program ignores it).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(std::uint64_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

// However the workers' reads and the writes interleave, what is reported is what a single
// pass would meet first: here the input ends at chunk 10 (it is shorter than the size it is
// said to have), and writes fail from a size limit on. A write that fails before chunk 10 is
// the failure; otherwise the workers' share ends before the chunk that read short, all of it
// written, and the sequential pass would take over from there.
TEST(ChunkWorkers, WhatASinglePassMeetsFirstIsWhatTheyReport) {
    constexpr std::size_t CHUNK = 4096;
    ScratchDirectory dir;
    writeFile(dir / "input.bin", randomBytes(10 * CHUNK, 12));
    const SubkeyTable subkeys = contextFor(keyFromDigits(KEY_DIGITS)).subkeys;
    const BulkTransform transform(subkeys, ENCRYPT, BulkVariant::Portable);
    const struct {
        std::uint64_t limit;
        FileStatus status;
        std::uint64_t doneBytes;
    } cases[] = {
        {5 * CHUNK, FileStatus::WriteFailed, 0},
        {9 * CHUNK, FileStatus::WriteFailed, 0},
        {11 * CHUNK, FileStatus::Done, 10 * CHUNK},
        {64 * CHUNK, FileStatus::Done, 10 * CHUNK},
    };
    const std::pair<unsigned, unsigned> shapes[] = {{1, 1}, {2, 3}, {4, 16}, {8, 4}};
    for (const auto& c : cases) {
        for (const auto& [workers, slots] : shapes) {
            SCOPED_TRACE(::testing::Message() << "writes fail from byte " << c.limit << ", "
                                              << workers << " workers, " << slots << " slots");
            const TransferPlan plan{BulkVariant::Portable, 64, CHUNK, workers, slots};
            platform::InputFile input((dir / "input.bin").c_str());
            platform::ReplacingOutput output((dir / "output.bin").c_str(), platform::OWNER_ONLY);
            ASSERT_TRUE(input.isOpen() && output.isOpen());
            ProgressLine progress(std::nullopt, false);
            const FileSizeLimit sizeLimit(c.limit);
            WritebackPacer writeback(output, plan);
            const LeadingChunks done = processLeadingChunksOnWorkers(
                transform, input, output, writeback, plan, 40 * CHUNK + 16, progress);
            EXPECT_EQ(done.status, c.status);
            EXPECT_EQ(done.doneBytes, c.doneBytes);
        }
    }
}

}  // namespace
}  // namespace vorandel::test
